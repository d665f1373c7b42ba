/*
 * Runs a table of request targets against path templates. Each row adds its templates in order to
 * a fresh PathRouter, matches one target, and compares the index and the captured variables that
 * come back. Since the index is the position in which a template was added, a row can tell which
 * of two equal templates won.
 */
#include "lib/plugin/protocol/http/path_router.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::protocol::http {
namespace {

struct RouterCase {
  const char* name;
  std::vector<std::string> templates;
  std::string target;
  // Zero-based and counted over every added template: with "" and "/" the target "/" gives 1, so a
  // template that can never match still takes up an index.
  std::optional<std::size_t> route;  // nullopt: no match
  std::map<std::string, std::string, std::less<>> vars;
};

class PathRouterTest : public ::testing::TestWithParam<RouterCase> {};

TEST_P(PathRouterTest, Matches) {
  const RouterCase& c = GetParam();
  PathRouter router;
  for (const std::string& t : c.templates) router.Add(t);
  std::optional<PathMatch> m = router.Match(c.target);
  if (!c.route) {
    // The streamed text is evaluated only when the expectation fails, which is when m holds a
    // value, so m->route never reads an empty optional.
    EXPECT_FALSE(m.has_value()) << "matched route " << m->route;
    return;
  }
  // Must be an ASSERT: it leaves the test here, before the lines below dereference an empty
  // optional.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->route, *c.route);
  EXPECT_EQ(m->vars, c.vars);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathRouterTest,
    ::testing::Values(
        RouterCase{"Literal", {"/processes", "/versionInfo"}, "/versionInfo", 1, {}},
        RouterCase{"QueryIgnored", {"/x"}, "/x?y=1", 0, {}},
        RouterCase{"TrailingSlashDoesNotMatch", {"/x"}, "/x/", std::nullopt, {}},
        RouterCase{"TemplateTrailingSlashNeedsIt", {"/x/"}, "/x", std::nullopt, {}},
        RouterCase{"CaseSensitive", {"/versionInfo"}, "/versioninfo", std::nullopt, {}},
        RouterCase{"FirstMatchWins", {"/same", "/same"}, "/same", 0, {}},
        RouterCase{"VariableSegment", {"/vm/{id}/state"}, "/vm/42/state", 0, {{"id", "42"}}},
        RouterCase{"VariableNeedsOneWholeSegment", {"/vm/{id}"}, "/vm/4/2", std::nullopt, {}},
        RouterCase{"VariableNotEmpty", {"/vm/{id}"}, "/vm/", std::nullopt, {}},
        RouterCase{"VariableBeforeLiteralInOrder", {"/vm/{id}", "/vm/list"}, "/vm/list", 0, {{"id", "list"}}},
        RouterCase{"TwoVariables", {"/{a}/{b}"}, "/p/q?z", 0, {{"a", "p"}, {"b", "q"}}},
        RouterCase{"EmptyTemplateNeverMatches", {"", "/"}, "/", 1, {}},
        RouterCase{"RelativeTemplateNeverMatches", {"x"}, "x", std::nullopt, {}},
        RouterCase{"Root", {"/"}, "/", 0, {}},
        RouterCase{"PercentEscapeDecoded", {"/a b"}, "/a%20b", 0, {}},
        RouterCase{"MalformedEscapeNoMatch", {"/a%zz"}, "/a%zz", std::nullopt, {}},
        RouterCase{"AbsoluteFormTarget", {"/x"}, "http://host/x", 0, {}},
        RouterCase{"PrefixIsNotMatch", {"/x"}, "/xy", std::nullopt, {}},
        RouterCase{"NoTemplates", {}, "/x", std::nullopt, {}}),
    [](const ::testing::TestParamInfo<RouterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::protocol::http
