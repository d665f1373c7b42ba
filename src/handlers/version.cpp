#include "src/handlers/version.h"

#include "build_info.h"
#include "src/entities/version_info.h"
#include "src/handlers/responses.h"

namespace hv::handlers {

const char* const BuildCommitSHA = HV_BUILD_COMMIT_SHA;
const char* const BuildNumber = HV_BUILD_NUMBER;

Result<protocol::Response> version::Handle(const protocol::Request& request) {
  entities::Version v;
  v.BuildCommitSHA = BuildCommitSHA;
  v.BuildNumber = BuildNumber;
  v.Repository = config_.Repository;
  v.GeneralInfo.TimeStampUTC = Time::NowUTC();
  v.GeneralInfo.ServiceName = config_.ServiceName;
  v.GeneralInfo.ServiceVersion = config_.ServiceVersion;
  return ok(request, v);
}

}  // namespace hv::handlers
