// Matching of request paths against path templates.
//
// A template is a literal path beginning with "/", in which a whole segment written as
// "{name}" is a variable matching exactly one non-empty path segment. Matching is
// case-sensitive, ignores the query ("?..." of the request target) and the first added
// template that matches wins. A template that is empty or does not begin with "/" never
// matches.
//
//   PathRouter r;
//   r.Add("/vm/{id}");                       // route 0
//   auto m = r.Match("/vm/42?x=1");          // m->route == 0, m->vars["id"] == "42"
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::protocol::http {

struct PathMatch {
  std::size_t route = 0;  // index in the order of Add
  std::map<std::string, std::string, std::less<>> vars;
};

class PathRouter {
 public:
  // Adds a template; returns its index.
  std::size_t Add(std::string_view path_template);
  // The first template matching the path of target, with the values of its variables.
  std::optional<PathMatch> Match(std::string_view target) const;
  std::size_t size() const { return templates_.size(); }

 private:
  struct Segment {
    std::string text;
    bool variable = false;
  };
  struct Template {
    bool valid = false;
    std::vector<Segment> segments;
  };
  std::vector<Template> templates_;
};

}  // namespace hv::protocol::http
