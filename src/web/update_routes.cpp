#include "web/update_routes.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <system_error>

#include "files/safe_files.hpp"
#include "updater/updater_manifest.hpp"
#include "updater/updater_version.hpp"
#include "util/unicode.hpp"
#include "web/client_file_routes.hpp"
#include "web/disk_stream.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;

// The running image itself: its bytes are the ones the manifest's hash was
// taken of, even once an update has put another file under its name.
constexpr const char* kRunningImage = "/proc/self/exe";

std::string bare_download_name() {
    return "VellHarbor-v" + std::string(updater::kCurrentVersion) + "-x64";
}

// The whole file under a temporary name beside it, then moved over the old
// one: a reader never meets half a preference.
Status write_whole_file(const fs::path& path, const std::string& text) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string prefix = ".";
    prefix.append(path.filename().string()).append(".");
    auto made = file_share::create_new_file(dir, file_share::unix_nanos_names(prefix, ".tmp"));
    if (!made) return std::move(made).take_error();
    Status written = file_share::write_all(made->fd.get(), text.data(), text.size());
    made->fd.reset();
    if (written) {
        std::error_code ec;
        fs::rename(made->path, path, ec);
        if (!ec) return {};
        written = fail(ec.message());
    }
    ::unlink(made->path.c_str());
    return written;
}

asio::awaitable<void> exit_after_install() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, kExitAfterInstall);
    co_await timer.async_wait(asio::use_awaitable);
    // Threads are not joined: they must never meet static destructors.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

Result<UpdateCheckReq> read_update_check_req(const json::Value& value) {
    auto f =
        json::Fields::open(value, "struct UpdateCheckReq", {"custom_target", "recent_targets"}, 0);
    if (!f) return std::move(f).take_error();
    UpdateCheckReq r;
    if (const json::Value* v = f->find("custom_target")) {
        auto text = json::read_string(*v);
        if (!text) return std::move(text).take_error();
        r.custom_target = std::move(*text);
    }
    if (const json::Value* v = f->find("recent_targets")) {
        auto list = json::read_array(*v, json::read_string);
        if (!list) return std::move(list).take_error();
        r.recent_targets = std::move(*list);
    }
    return r;
}

Result<UpdateApplyReq> read_update_apply_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct UpdateApplyReq", {"candidate"});
    if (!f) return std::move(f).take_error();
    auto candidate = f->required("candidate", updater::read_update_candidate);
    if (!candidate) return std::move(candidate).take_error();
    return UpdateApplyReq{std::move(*candidate)};
}

Result<updater::UpdaterPrefs> read_updater_prefs(const json::Value& value) {
    auto f = json::Fields::open(value, "struct UpdaterPrefs", {"auto_update_on_startup"}, 0);
    if (!f) return std::move(f).take_error();
    updater::UpdaterPrefs prefs;
    if (const json::Value* v = f->find("auto_update_on_startup")) {
        auto on = json::read_bool(*v);
        if (!on) return std::move(on).take_error();
        prefs.auto_update_on_startup = *on;
    }
    return prefs;
}

std::string updater_prefs_file_text(const updater::UpdaterPrefs& prefs) {
    return std::string("{\n  \"auto_update_on_startup\": ") +
           (prefs.auto_update_on_startup ? "true" : "false") + "\n}";
}

asio::awaitable<Reply> api_update_manifest(Request& request) {
    auto read = [] {
        auto manifest = updater::current_exe_manifest();
        return manifest ? std::optional<std::string>(updater::update_manifest_json(*manifest))
                        : std::nullopt;
    };
    std::optional<std::string> text = co_await on_blocking_pool(request, std::move(read));
    if (!text) co_return Reply::empty(http::status::internal_server_error);
    co_return Reply::json(std::move(*text));
}

asio::awaitable<Reply> api_update_binary(Request& request) {
    auto read = [] {
        return std::optional<Result<updater::UpdateManifest>>(updater::current_exe_manifest());
    };
    if (updater::running_executable_path().empty()) co_return Reply::empty(http::status::not_found);
    std::optional<Result<updater::UpdateManifest>> manifest =
        co_await on_blocking_pool(request, std::move(read));
    if (!*manifest) co_return Reply::empty(http::status::internal_server_error);
    std::vector<std::pair<std::string, std::string>> extra = {
        {"x-vellharbor-version", (*manifest)->version},
        {"x-vellharbor-sha256", (*manifest)->exe_sha256},
    };
    fs::path image = kRunningImage;
    std::string name = bare_download_name();
    co_return co_await stream_disk_file_response(request, std::move(image), std::move(name),
                                                 std::move(extra));
}

asio::awaitable<Reply> api_update_setup(Request& request) {
    auto locate = [] { return updater::locate_local_setup_exe(); };
    std::optional<fs::path> setup = co_await on_blocking_pool(request, std::move(locate));
    fs::path file;
    std::string name;
    if (setup) {
        file = std::move(*setup);
        name = updater::setup_file_name(updater::kCurrentVersion);
    } else {
        if (updater::running_executable_path().empty())
            co_return Reply::empty(http::status::not_found);
        file = kRunningImage;
        name = bare_download_name();
    }
    std::vector<std::pair<std::string, std::string>> no_extra;
    co_return co_await stream_disk_file_response(request, std::move(file), std::move(name),
                                                 std::move(no_extra));
}

asio::awaitable<Reply> api_update_check(std::shared_ptr<AppState> state, Request& request,
                                        UpdateCheckReq body) {
    auto lan = lan_hosts_copy(*state);
    auto work = [state, body = std::move(body), lan = std::move(lan)] {
        return std::optional<std::string>(updater::update_check_result_json(
            state->updates.check(body.custom_target, lan, body.recent_targets)));
    };
    std::optional<std::string> answer;
    try {
        answer = co_await on_blocking_pool(request, std::move(work));
    } catch (const std::exception&) {
        answer.reset();
    }
    if (!answer) co_return Reply::empty(http::status::internal_server_error);
    co_return Reply::json(std::move(*answer));
}

asio::awaitable<Reply> api_update_apply(std::shared_ptr<AppState> state, Request& request,
                                        UpdateApplyReq body) {
    // Holds the engine until it is called once, then stops hosting and lets go.
    auto engine = std::make_shared<std::shared_ptr<host::HostEngine>>(state->engine);
    std::function<void()> stop_hosting = [engine] {
        std::shared_ptr<host::HostEngine> held = std::move(*engine);
        if (held) held->stop_hosting();
    };
    auto work = [state, candidate = std::move(body.candidate), stop_hosting] {
        return std::optional<Result<fs::path>>(state->updates.apply(candidate, stop_hosting));
    };
    std::optional<Result<fs::path>> installed;
    std::string worker_error;
    try {
        installed = co_await on_blocking_pool(request, std::move(work));
    } catch (const std::exception&) {
        // What the exception says stays here: a fixed text goes out.
        worker_error = "Update worker failed";
    }
    if (!installed) {
        co_return Reply::generic_json({{"ok", false}, {"error", std::move(worker_error)}});
    }
    if (!*installed) {
        co_return Reply::generic_json({{"ok", false}, {"error", installed->error()}});
    }
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, exit_after_install(), asio::detached);
    co_return Reply::generic_json(
        {{"ok", true}, {"restarting", true}, {"path", utf8_lossy((*installed)->native())}});
}

asio::awaitable<Reply> api_update_prefs(Request& request, updater::UpdaterPrefs prefs) {
    auto save = [prefs] {
        const fs::path path = updater::updater_prefs_path();
        std::error_code ignored;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
        Status written = write_whole_file(path, updater_prefs_file_text(prefs));
        if (written) {
            return Reply::generic_json(
                {{"ok", true}, {"auto_update_on_startup", prefs.auto_update_on_startup}});
        }
        return Reply::generic_json(
            {{"ok", false},
             {"error", "Failed writing " + utf8_lossy(path.native()) + ": " + written.error()}});
    };
    co_return co_await on_blocking_pool(request, std::move(save));
}

}  // namespace vh::web_server
