// The answer of the version request.
#pragma once

#include <string>

#include "lib/json/writer.h"
#include "lib/util/time.h"

namespace hv::entities {

struct GeneralInfo {
  Time TimeStampUTC;        // "timeStampUTC"
  std::string ServiceName;  // "serviceName"
  std::string ServiceVersion;  // "serviceVersion"
};

struct Version {
  std::string Type;            // "type"
  std::string BuildCommitSHA;  // "buildCommitSHA"
  std::string Repository;      // "repository"
  std::string BuildNumber;     // "buildNumber"
  entities::GeneralInfo GeneralInfo;  // its fields are written at the same level
};

inline void WriteJSON(json::Writer& w, const Version& v) {
  w.BeginObject();
  w.StringField("type", v.Type);
  w.StringField("buildCommitSHA", v.BuildCommitSHA);
  w.StringField("repository", v.Repository);
  w.StringField("buildNumber", v.BuildNumber);
  w.TimeField("timeStampUTC", v.GeneralInfo.TimeStampUTC);
  w.StringField("serviceName", v.GeneralInfo.ServiceName);
  w.StringField("serviceVersion", v.GeneralInfo.ServiceVersion);
  w.EndObject();
}

}  // namespace hv::entities
