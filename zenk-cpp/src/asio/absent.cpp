// The Asio event loop entry points of a zenk built without ZENK_WITH_ASIO: they refuse.
#include <zenk/asio_event_loop.hpp>

namespace zenk::detail {

UA_EventLoop *standalone_asio::createStandaloneAsioEventLoop(::asio::io_context &, const UA_Logger *,
                                                             const AsioEventLoopOptions &) {
    throw std::logic_error("zenk-cpp was built without ZENK_WITH_ASIO");
}

UA_EventLoop *boost_asio::createBoostAsioEventLoop(::boost::asio::io_context &, const UA_Logger *,
                                                   const AsioEventLoopOptions &) {
    throw std::logic_error("zenk-cpp was built without ZENK_WITH_ASIO");
}

} // namespace zenk::detail
