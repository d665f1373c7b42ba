// Kept apart from the session so that programs which open the session over their own
// client factory do not need the platform client.
#include "lib/wmi/session.h"

namespace hv::wmi {

Error OpenWMISession() {
  SessionOptions options;
  options.query_deadline = PlatformQueryDeadline();
  return OpenWMISessionWith([] { return NewPlatformQueryClient(); }, options);
}

}  // namespace hv::wmi
