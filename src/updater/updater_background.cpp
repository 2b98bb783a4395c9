#include "updater/updater_background.hpp"

namespace vh::updater {

void spawn_background_cloud_auto_updater(HostingControl hosting,
                                         host::DiscoveredHostList lan_hosts) {
    start_cloud_auto_updater(std::move(hosting), std::move(lan_hosts),
                             AutoUpdaterSetup::of_process());
}

}  // namespace vh::updater
