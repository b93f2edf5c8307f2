// The answer every handler produces, and the JSON and error forms of it.
#include "api/response.h"

namespace l1::api {

namespace {

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Response error_answer(std::uint16_t status, std::string_view message) {
  return Response{.status = status, .body = compact({{"error", message}})};
}

Response busy_answer() {
  Response busy = error_answer(503, "The node is busy; try again shortly");
  busy.busy = true;
  return busy;
}

Response json_answer(const nlohmann::json& value) { return Response{.body = compact(value)}; }

Response encoded_answer(Bytes bytes) {
  return Response{.content_type = "application/octet-stream",
                  .body = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

}  // namespace l1::api
