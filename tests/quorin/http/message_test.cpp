/*
 * Tests the HTTP message helpers: a request target split at its first '?', header lookup that
 * ignores case and returns the first match, Response factories and their content types, and
 * form-urlencoded decoding that stops at a bad escape.
 */
#include "quorin/http/message.h"

#include <gtest/gtest.h>

#include "quorin/http/form.h"

namespace {

using quorin::http::FormField;
using quorin::http::Request;
using quorin::http::Response;

TEST(Request, SplitsTheTargetAndFindsHeadersWithoutRegardToCase) {
  Request request;
  // Only the first '?' splits, so the second stays in the query.
  request.target = "/command?verb=regs&x=1?2";
  request.headers = {{"content-type", "text/plain"}, {"X-Twice", "first"}, {"x-twice", "second"}};
  EXPECT_EQ(request.path(), "/command");
  EXPECT_EQ(request.query(), "verb=regs&x=1?2");
  EXPECT_EQ(request.header("Content-Type"), "text/plain");
  // Of two headers differing only in case, the first in order wins.
  EXPECT_EQ(request.header("X-TWICE"), "first");
  // A prefix of a header name does not match.
  EXPECT_EQ(request.header("Content-Typ"), std::nullopt);

  request.target = "/plain";
  EXPECT_EQ(request.path(), "/plain");
  EXPECT_EQ(request.query(), "");
}

TEST(Response, FactoriesSetTheContentType) {
  EXPECT_EQ(Response::text(200, "OK", "x").contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(Response::json(201, "Created", "{}").contentType, "application/json");
  const Response binary = Response::binary(200, "OK", "image/png", "png");
  EXPECT_EQ(binary.contentType, "image/png");
  EXPECT_EQ(binary.body, "png");
  // A file response carries only the path; its body stays empty and no writer is set.
  const Response file = Response::file(200, "OK", "text/plain", "/tmp/f");
  EXPECT_EQ(file.filePath, "/tmp/f");
  EXPECT_TRUE(file.body.empty());
  EXPECT_FALSE(file.writer);
}

TEST(FormUrlencoded, DecodesFields) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> fields;
    bool ok;
  };
  // '+' decodes to a space and escapes take either hex case; empty segments are skipped, a bare
  // name gets an empty value and only the first '=' splits; on a bad escape decoding stops and
  // keeps the fields before it.
  const Case cases[] = {
      {"a=1&b=two+words&c=%2f%2F", {{"a", "1"}, {"b", "two words"}, {"c", "//"}}, true},
      {"&&flag&x=&=v", {{"flag", ""}, {"x", ""}, {"", "v"}}, true},
      {"k=a=b", {{"k", "a=b"}}, true},
      {"", {}, true},
      {"a=1&b=%4", {{"a", "1"}}, false},
      {"a=1&b=%zz&c=3", {{"a", "1"}}, false},
      {"%=1", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FormField> fields;
    std::string error;
    EXPECT_EQ(quorin::http::parse_form_urlencoded(c.text, fields, error), c.ok);
    EXPECT_EQ(error, c.ok ? "" : "invalid percent-encoding in form data");
    ASSERT_EQ(fields.size(), c.fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].name, c.fields[i].first);
      EXPECT_EQ(fields[i].value, c.fields[i].second);
    }
  }
}

}  // namespace
