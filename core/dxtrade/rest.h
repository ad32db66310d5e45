#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/http_client.h"
#include "core/model/error.h"

// REST calls as the platform's page script makes them: the base URL plus a
// path (with its query), the XHR header set with the current cookies. The
// answers' cookies are not merged into the jar.
namespace corvane::dxtrade {

// Any answer, whatever its status; `body_error` is set when the body could
// not be received. Fails with `Http` only when no answer came.
[[nodiscard]] Result<HttpResponse> xhr_call(const DxTradeBroker& broker, std::string_view method,
                                            std::string_view path,
                                            std::optional<std::string> body = std::nullopt);

// The body of an answer below 400, for operations whose result it is: no
// answer or an error status fails with `Http` (`to_http_error`), a body
// that could not be received with `Io`.
[[nodiscard]] Result<std::string> xhr_text(const DxTradeBroker& broker, std::string_view method,
                                           std::string_view path,
                                           std::optional<std::string> body = std::nullopt);

// For calls whose answer is only reported: the body of an answer below 400
// (empty when it could not be received); no answer or an error status
// fails with `Http` (`to_http_error`).
[[nodiscard]] Result<std::string> xhr_reported_text(const DxTradeBroker& broker,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string> body = std::nullopt);

}  // namespace corvane::dxtrade
