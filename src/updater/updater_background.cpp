#include "updater/updater_background.hpp"

#include "updater/updater_auto.hpp"

namespace vh::updater {

void spawn_background_cloud_auto_updater(std::shared_ptr<host::HostEngine> engine,
                                         host::DiscoveredHostList lan_hosts) {
    start_cloud_auto_updater(std::move(engine), std::move(lan_hosts),
                             AutoUpdaterSetup::of_process());
}

}  // namespace vh::updater
