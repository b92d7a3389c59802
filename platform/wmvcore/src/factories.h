// Factories of the objects the entry points hand out, each defined beside its class.
#pragma once

#include <wmvcore/wmvcore.h>

namespace wmv {

IWMSyncReader* create_sync_reader();
IMediaDet* create_media_det();
IWMProfileManager* create_profile_manager();
IWMWriter* create_writer();

} // namespace wmv
