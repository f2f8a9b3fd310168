// The answer of the "zenk-orvel" scheme handler to one request URL, apart from any web view.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <zenk/orvel/host/EmbeddedResources.hpp>

namespace zenk::orvel {

/// Status, reason, content type and body of one scheme response.
struct SchemeResponse {
    static constexpr int kOk = 200;
    static constexpr int kNotFound = 404;
    static constexpr int kServerError = 500;

    int status = kNotFound;
    std::string reason = "Not Found";
    std::string contentType;                 ///< empty: no Content-Type header
    std::shared_ptr<const std::string> body; ///< null: no content
};

/// Answers `url` from `resources`: 200 with the resource, 404 when not found, 500 when the resource is
/// damaged (the failure is reported on standard error). Never throws.
[[nodiscard]] SchemeResponse answerSchemeRequest(EmbeddedResources &resources, std::string_view url) noexcept;

} // namespace zenk::orvel
