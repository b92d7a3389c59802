// Writing is not offered by this build of the runtime yet.
#include "objects.h"

namespace wmv {
IWMProfileManager* create_profile_manager() { return nullptr; }
IWMWriter* create_writer() { return nullptr; }
}  // namespace wmv
