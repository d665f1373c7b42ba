/*
 * Checks hv::Sprintf and hv::Errorf against exact strings: plain verbs, the markers for missing,
 * extra and mismatched arguments, errors with a longer verbose form, and nested records. The
 * record types take part through FormatValue overloads, which pass their fields by name to a
 * FormatSink. The overloads are the same for %v and %+v, so it is the sink that decides whether
 * the names are printed.
 */
#include "lib/util/format.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

struct Inner {
  std::string data;
};
// Sits in the same namespace as Inner, where argument-dependent lookup finds it.
void FormatValue(hv::FormatSink& sink, const Inner& v) {
  sink.BeginStruct();
  sink.Field("Data", v.data);
  sink.EndStruct();
}
struct Outer {
  Inner inner;
  int count = 0;
  bool flag = false;
  std::map<std::string, std::string> intervals;
};
// The order of the Field calls is the order of the output. v.inner goes in whole and is printed
// through the overload above, which gives the nested {Data:/data}.
void FormatValue(hv::FormatSink& sink, const Outer& v) {
  sink.BeginStruct();
  sink.Field("Inner", v.inner);
  sink.Field("Count", v.count);
  sink.Field("Flag", v.flag);
  sink.Field("Intervals", v.intervals);
  sink.EndStruct();
}

TEST(Sprintf, VerbsAndProblemMarkers) {
  const hv::Error no_error;
  const hv::Error failure("pipe closed");
  // Left-over arguments are gathered into one marker at the end, as in a%!(EXTRA int=7, string=z).
  // A default-made Error prints like nullptr: <nil> under %v, a marker under %s. Large and small
  // floats switch to exponent form, so 1e6 gives 1e+06 while 123456.0 gives 123456.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {hv::Sprintf("a %v b %s c %d %%", 1, "x", 42), "a 1 b x c 42 %"},
      {hv::Sprintf("%s and %v", "one"), "one and %!v(MISSING)"},
      {hv::Sprintf("%v", "a", 7, "z"), "a%!(EXTRA int=7, string=z)"},
      {hv::Sprintf("%s", nullptr), "%!s(<nil>)"},
      {hv::Sprintf("%v", nullptr), "<nil>"},
      {hv::Sprintf("%d", "abc"), "%!d(string=abc)"},
      {hv::Sprintf("%s", 5), "%!s(int=5)"},
      {hv::Sprintf("err %v", failure), "err pipe closed"},
      {hv::Sprintf("err %v / %s", no_error, no_error), "err <nil> / %!s(<nil>)"},
      {hv::Sprintf("%v %v", true, 2.5), "true 2.5"},
      {hv::Sprintf("%v %v %v", 1e6, 123456.0, 0.00001), "1e+06 123456 1e-05"},
      {hv::Sprintf("100%"), "100%!(NOVERB)"},
      {hv::Sprintf("no verbs"), "no verbs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An error whose detail has more to show than its text (an exception's code, frames and
// inner error) shows it under %v and %+v; %s and the problem markers keep the text alone.
TEST(Sprintf, AnErrorPrintsItsVerboseFormWithV) {
  // The three texts differ in length (no frame, one frame, two frames), so the output shows which
  // of them a verb picked.
  class Detailed final : public hv::ErrorDetail {
   public:
    std::string Text() const override { return "Code"; }
    std::string VerboseText() const override { return "Code\n\t\tmain\n\tmain.cpp:3\n"; }
    std::string ExtendedText() const override { return "Code\n\t\tmain\n\tmain.cpp:3\n\t\tstart\n\tcrt.c:9\n"; }
  };
  const hv::Error err(std::make_shared<Detailed>());
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {hv::Sprintf("failed; error %v", err), "failed; error Code\n\t\tmain\n\tmain.cpp:3\n"},
      {hv::Sprintf("%+v", err), "Code\n\t\tmain\n\tmain.cpp:3\n\t\tstart\n\tcrt.c:9\n"},
      {hv::Sprintf("error - %s", err), "error - Code"},
      {hv::Sprintf("%d", err), "%!d(*errors.errorString=Code)"},
      {hv::Sprintf("%s", "x", err), "x%!(EXTRA *errors.errorString=Code)"},
      // A wrap made with %v carries the verbose form in its own text, as every later print does.
      {hv::Errorf("outer; error %v", hv::Errorf("inner; error %v", err)).Text(),
       "outer; error inner; error Code\n\t\tmain\n\tmain.cpp:3\n"},
      {hv::Sprintf("%s", hv::Errorf("inner; error %v", err)), "inner; error Code\n\t\tmain\n\tmain.cpp:3\n"},
      // An error with nothing more than its text prints it under every verb.
      {hv::Sprintf("%v|%+v|%s", hv::Error("plain"), hv::Error("plain"), hv::Error("plain")), "plain|plain|plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, RecordsWithAndWithoutFieldNames) {
  // The intervals are given out of order on purpose of the check: std::map iterates by key, so
  // inventoryinfo is printed before relationsinfo.
  Outer o{{"/data"}, 3, true, {{"relationsinfo", "10m"}, {"inventoryinfo", "1h"}}};
  EXPECT_EQ(hv::Sprintf("%+v", o),
            "{Inner:{Data:/data} Count:3 Flag:true Intervals:map[inventoryinfo:1h relationsinfo:10m]}");
  // Without the plus sign the field names go at both levels, but the map keeps its keys.
  EXPECT_EQ(hv::Sprintf("%v", o), "{{/data} 3 true map[inventoryinfo:1h relationsinfo:10m]}");
  // An empty string leaves nothing after its colon, and an empty map still prints its brackets.
  Outer empty;
  EXPECT_EQ(hv::Sprintf("%+v", empty), "{Inner:{Data:} Count:0 Flag:false Intervals:map[]}");
}

}  // namespace
