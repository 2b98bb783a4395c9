#pragma once
// The control center's background auto-updater.

#include "host/lan_discovered_host.hpp"
#include "updater/updater_auto.hpp"

namespace vh::updater {

// Starts the updater thread "vellharbor-cloud-autoupdater" of the control
// center (also with --no-ui) with the hosting session and LAN list, and returns
// at once: 4.5 s later and then every 1800 s it installs a newer version of
// the maker's endpoint unless the preference is off or the machine is
// streaming (see updater_auto.hpp). The thread is never joined.
void spawn_background_cloud_auto_updater(HostingControl hosting,
                                         host::DiscoveredHostList lan_hosts);

}  // namespace vh::updater
