// The Asio event loop over standalone Asio.
#include <asio.hpp>

#include <system_error>

namespace zenk::detail::standalone_asio {
namespace net = ::asio;
using error_code = std::error_code;
} // namespace zenk::detail::standalone_asio

#define ZENK_ASIO_NAMESPACE standalone_asio
#define ZENK_ASIO_CREATOR createStandaloneAsioEventLoop
#include "asio_event_loop_impl.ipp"
