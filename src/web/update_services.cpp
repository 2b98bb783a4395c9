#include "web/update_services.hpp"

#include "updater/updater_apply.hpp"
#include "updater/updater_sources.hpp"
#include "files/http_endpoint.hpp"

namespace vh::web_server {

UpdateServices updater_services() {
    UpdateServices s;
    s.check = [](const std::string& custom_target, const std::vector<DiscoveredHost>& lan_hosts,
                 const std::vector<std::string>& recent_targets) {
        const updater::TargetResolver resolve =
            [](const std::string& target,
               const std::vector<DiscoveredHost>& lan) -> std::optional<updater::TargetEndpoint> {
            auto found = file_share::resolve_http_endpoint_for_target(target, "", lan);
            if (!found) return std::nullopt;
            return updater::TargetEndpoint{found->endpoint.host, found->endpoint.port,
                                           found->endpoint.tls};
        };
        return updater::check_all_update_sources(custom_target, lan_hosts, recent_targets, resolve);
    };
    s.apply = [](const updater::UpdateCandidate& candidate,
                 const std::function<void()>& before_restart) {
        return updater::apply_update_candidate(candidate, before_restart);
    };
    return s;
}

}  // namespace vh::web_server
