// Scheme responses: found, not found, or a damaged resource.
#include <zenk/orvel/host/SchemeResponse.hpp>

#include <cstdio>
#include <exception>

namespace zenk::orvel {

// Turns a resource lookup into a response and catches what the lookup or the copies throw, since
// an exception leaving a noexcept function ends the process. A lookup that returns false leaves
// the response as constructed; a throw replaces a half-filled response as a whole with
// kServerError.
SchemeResponse answerSchemeRequest(EmbeddedResources &resources, std::string_view url) noexcept {
    SchemeResponse response;
    try {
        AppResource resource;
        if (resources.lookup(url, resource)) {
            response.status = SchemeResponse::kOk;
            response.reason = "OK";
            response.contentType = resource.contentType;
            response.body = resource.body;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Zenk\\Orvel: a front-end resource could not be served: %s\n", e.what());
        response = SchemeResponse{SchemeResponse::kServerError, "Internal Server Error", {}, {}};
    } catch (...) {
        response = SchemeResponse{SchemeResponse::kServerError, "Internal Server Error", {}, {}};
    }
    return response;
}

} // namespace zenk::orvel
