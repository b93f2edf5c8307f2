// The JSON and error forms of answers.
#include "api/response.h"

#include <gtest/gtest.h>

namespace l1::api {
namespace {

// Quotes and a line feed in the message are escaped as JSON, so the body stays one valid JSON
// object.
TEST(ResponseTest, ErrorAnswersAreCompactJsonWithTheirStatus) {
  Response answer = error_answer(413, "Request too large");
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"error":"Request too large"})");
  EXPECT_EQ(error_answer(400, "say \"no\"\n").body, R"({"error":"say \"no\"\n"})");
}

TEST(ResponseTest, JsonAnswersAreCompactAndSortedAndNeverThrow) {
  Response answer = json_answer({{"b", 1}, {"a", {1, 2}}, {"c", "x y"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"a":[1,2],"b":1,"c":"x y"})");
  // The invalid byte 0xff is replaced by U+FFFD (bytes EF BF BD) rather than making serialization
  // throw.
  EXPECT_EQ(json_answer({{"bad", "a\xff"}}).body, "{\"bad\":\"a\xEF\xBF\xBD\"}");
}

// The bytes go out unchanged, including the NUL, so the expected string is built with an explicit
// length of 3.
TEST(ResponseTest, EncodedAnswersCarryTheBytes) {
  Response answer = encoded_answer(Bytes{0, 1, 255});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/octet-stream");
  EXPECT_EQ(answer.body, std::string("\x00\x01\xff", 3));
}

}  // namespace
}  // namespace l1::api
