#include "lib/exception/exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/exception/stack.h"

namespace hv::exception {
namespace {

const Exception& Of(const hv::Error& err) {
  const Exception* e = err.As<Exception>();
  EXPECT_NE(e, nullptr);
  return *e;
}

// Makes an exception and, right beside it, captures this function's own return address.
[[gnu::noinline]] hv::Error MakeHere(void** here) {
  hv::Error err = New("Here");
  *here = CaptureStack(0, 1).at(0);
  return err;
}

[[gnu::noinline]] hv::Error Deep(int depth) {
  if (depth == 0) return New("Deep");
  hv::Error err = Deep(depth - 1);
  return err;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

TEST(Exception, TextIsTheCodeAlone) {
  hv::Error err = New("JSONFailedToDeserialize", hv::Error("unexpected end of input"));
  EXPECT_EQ(err.Text(), "JSONFailedToDeserialize");
  const Exception& e = Of(err);
  EXPECT_EQ(e.GetErrorCode(), "JSONFailedToDeserialize");
  EXPECT_EQ(e.GetInnerError().Text(), "unexpected end of input");
  EXPECT_TRUE(e.GetData().empty());
  EXPECT_FALSE(e.Callers().empty());
  EXPECT_EQ(Sprintf("failed; error %s", err), "failed; error JSONFailedToDeserialize");
  EXPECT_TRUE(New("NoInner").As<Exception>()->GetInnerError().ok());
}

TEST(Exception, CallersStartWithTheMakerAndStopAt32) {
  void* here = nullptr;
  hv::Error err = MakeHere(&here);
  const auto first = reinterpret_cast<std::uintptr_t>(Of(err).Callers().at(0));
  const auto mine = reinterpret_cast<std::uintptr_t>(here);
  // Both are return addresses inside MakeHere, a few instructions apart.
  EXPECT_LT(first > mine ? first - mine : mine - first, 256u);
  EXPECT_EQ(Of(Deep(50)).Callers().size(), kMaxCallers);
}

TEST(Exception, PlainAndDetailedForms) {
  hv::Error inner = New("InnerCode", hv::Error("disk gone"));
  hv::Error err = NewWithData("OuterCode", inner, Data{{"file", "a.json"}, {"line", "3"}});
  const Exception& e = Of(err);
  // %s: plain; %v: detailed; %+v: extended; any other verb: nothing.
  EXPECT_EQ(Sprintf("%s", e), "OuterCode\n");
  EXPECT_EQ(Sprintf("%+s", e), "OuterCode\n");
  EXPECT_EQ(e.PlainText(), "OuterCode\n");
  EXPECT_EQ(Sprintf("%v", e), e.DetailedText(false));
  EXPECT_EQ(Sprintf("[%d][%q]", e, e), "[][]");
  // An error holding the exception prints what the exception prints with %v and %+v, and its
  // text, the code, with %s; the verbose text (an error answer's body) is the detailed form.
  EXPECT_EQ(Sprintf("%v", err), Sprintf("%v", e));
  EXPECT_EQ(Sprintf("%+v", err), Sprintf("%+v", e));
  EXPECT_EQ(Sprintf("%s", err), "OuterCode");
  EXPECT_EQ(err.VerboseText(), e.DetailedText(false));
  // Wrapped with %v, the detailed form becomes part of the wrapping error's text.
  EXPECT_EQ(Errorf("failed to load/read performance counter config; error %v", err).Text(),
            "failed to load/read performance counter config; error " + e.DetailedText(false));
  EXPECT_EQ(hv::Error("plain").VerboseText(), "plain");

  const std::string frame = R"(\t\t[^\n]+\n\t[^\n]*:\d+\n)";
  // Detailed: one frame per exception; the plain inner error's text; a line feed after each inner.
  const std::string detailed = e.DetailedText(false);
  const std::regex one("OuterCode\n\tdata-map\\[file:a.json line:3\\]\n" + frame + "InnerCode\n" + frame +
                       "disk gone\n\n");
  EXPECT_TRUE(std::regex_match(detailed, one)) << detailed;

  // Extended (%+v): every captured frame.
  const std::string extended = Sprintf("%+v", e);
  EXPECT_EQ(extended, e.DetailedText(true));
  EXPECT_TRUE(extended.starts_with("OuterCode\n\tdata-map[file:a.json line:3]\n")) << extended;
  EXPECT_TRUE(extended.ends_with("disk gone\n\n")) << extended;
  EXPECT_EQ(Count(extended, "\t\t"), e.Callers().size() + Of(inner).Callers().size());
  const std::regex all("OuterCode\n\tdata-[^\n]+\n(" + frame + ")+InnerCode\n(" + frame + ")+disk gone\n\n");
  EXPECT_TRUE(std::regex_match(extended, all)) << extended;
}

TEST(Stack, CurrentTraceHasTwoLinesPerFrame) {
  const std::string trace = CurrentStackTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(std::regex_match(trace, std::regex(R"((\t\t[^\n]+\n\t[^\n]*:\d+\n)+)"))) << trace;
}

}  // namespace
}  // namespace hv::exception
