/*
 * Answers a version request by joining commit and build number fixed at compile time, the
 * configuration values the constructor kept, and the current UTC time, which is read anew for
 * every answer.
 */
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
  v.Repository = repository_;
  v.GeneralInfo.TimeStampUTC = Time::NowUTC();
  v.GeneralInfo.ServiceName = service_name_;
  v.GeneralInfo.ServiceVersion = service_version_;
  return ok(request, v);
}

}  // namespace hv::handlers
