// A simulated host whose classes fail in each way a WMI provider can: refused at once, failing
// while reading (the whole class or one row), stuck, slow. The simulated provider's wire
// answers and its COM front end are both tried on it.
#pragma once

namespace hv::sim::testing {

inline constexpr char kMisbehavingFixture[] = R"({"hostName": "HV01", "queryLatencyMs": 7, "wmi": {"root\\t": {
    "Good": {"properties": ["Name", "Size"], "instances": [{"Name": "a", "Size": 1}, {"Name": "b"}]},
    "Broken": {"properties": ["Name"], "instances": [{"Name": "a"}], "fail": "provider load failure"},
    "OneBad": {"properties": ["Name"], "instances": [{"Name": "a"}, {"Name": "bad"}], "failOn": {"Name": ["b%"]}},
    "Stuck": {"properties": ["Name"], "instances": [{"Name": "a"}], "hang": true},
    "Slow": {"properties": ["Name"], "instances": [{"Name": "a"}], "delayMs": 1200}}}})";

}  // namespace hv::sim::testing
