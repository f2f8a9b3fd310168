// The Asio library the sources of this folder are built over: Boost.Asio when ZENK_ASIO_BOOST is defined,
// standalone Asio otherwise (the build compiles them once for each). Defines, in the back end's namespace
// ZENK_ASIO_NAMESPACE, the namespace `net` (the library) and `error_code`, and names its loop creator
// ZENK_ASIO_CREATOR.
#pragma once

#ifdef ZENK_ASIO_BOOST
#include <utility> // Boost.Asio 1.74 uses std::exchange without it

#include <boost/asio.hpp>

namespace zenk::detail::boost_asio {
namespace net = ::boost::asio;
using error_code = boost::system::error_code;
} // namespace zenk::detail::boost_asio

#define ZENK_ASIO_NAMESPACE boost_asio
#define ZENK_ASIO_CREATOR createBoostAsioEventLoop
#else
#include <asio.hpp>

#include <system_error>

namespace zenk::detail::standalone_asio {
namespace net = ::asio;
using error_code = std::error_code;
} // namespace zenk::detail::standalone_asio

#define ZENK_ASIO_NAMESPACE standalone_asio
#define ZENK_ASIO_CREATOR createStandaloneAsioEventLoop
#endif
