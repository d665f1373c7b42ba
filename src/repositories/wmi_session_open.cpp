// Kept apart from the session so that programs which open the session over their own
// client factory do not need the platform client.
#include "src/repositories/wmi_session.h"

namespace hv::wmi {

Error OpenWMISession() { return OpenWMISessionWith([] { return NewPlatformQueryClient(); }); }

}  // namespace hv::wmi
