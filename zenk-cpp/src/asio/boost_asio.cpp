// The Asio event loop over Boost.Asio.
#include <utility> // Boost.Asio 1.74 uses std::exchange without it

#include <boost/asio.hpp>

namespace zenk::detail::boost_asio {
namespace net = ::boost::asio;
using error_code = boost::system::error_code;
} // namespace zenk::detail::boost_asio

#define ZENK_ASIO_NAMESPACE boost_asio
#define ZENK_ASIO_CREATOR createBoostAsioEventLoop
#include "asio_event_loop_impl.ipp"
