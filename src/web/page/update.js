// The self-update card of the system view, and the check that runs by itself
// a few seconds after the page loads.
(function () {
  "use strict";

  // The page waits this long after loading before its own, silent check.
  const SILENT_CHECK_DELAY_MS = 3000;
  // After a successful install the server ends itself and the new program
  // takes the port over; the page reloads onto it after this long.
  const RELOAD_AFTER_APPLY_MS = 3200;
  // The install request failed outright: the server is most likely already
  // restarting.
  const RELOAD_AFTER_LOST_MS = 3000;
  // The recent connections offered to the check as extra sources.
  const RECENT_TARGETS = 4;

  const DEFAULT_VERSION = "2.3.0";
  const BUILTIN_UPDATE_URL = "https://vellharbor.pages.dev";

  const CHECK_TEXT = "Kiểm tra Cập nhật";
  const APPLY_TEXT = "⬆ Tự Động Update & Khởi Động Lại";

  const $ = (id) => document.getElementById(id);

  // Once a check has told its result the headline is the card's own: the
  // status poll names the running version only until then.
  let headlineFromCheck = false;

  function lastStatus() {
    return VH.state.lastStatus || null;
  }

  function hosting() {
    const status = lastStatus();
    return !!(status && status.telemetry && status.telemetry.hosting === true);
  }

  function recentTargets() {
    return VH.loadRecent()
      .slice(0, RECENT_TARGETS)
      .map((entry) => entry.target);
  }

  function setTopButton(text, lit) {
    const button = $("upd-top-btn");
    if (!button) return;
    button.textContent = text;
    button.classList.toggle("lit", lit);
  }

  // Only the maker's own endpoint over HTTPS is trusted to install without a
  // click. A LAN peer's offer travels over plain HTTP with its hash from that
  // same peer, and an installer found on disk may carry no hash at all, so any
  // machine on the network could otherwise get its program installed here.
  function mayApplyUnattended(candidate) {
    return !!candidate && candidate.source_kind === "cloud" && candidate.tls === true;
  }

  function showOffer(candidate, reply) {
    VH.state.updateCandidate = candidate;
    const version = String(candidate.version ?? "");
    $("upd-card").classList.add("upd-has-offer");
    headlineFromCheck = true;
    $("upd-headline").textContent =
      "Có phiên bản mới v" + version + " (" + String(candidate.source_label ?? "") + ")";
    $("upd-status").textContent = String(candidate.notes || reply.message || "");
    $("upd-apply").hidden = false;
    VH.setRailDot("system", true);
    setTopButton("⬆ Update v" + version, true);
  }

  function showNoOffer(reply) {
    VH.state.updateCandidate = null;
    $("upd-card").classList.remove("upd-has-offer");
    headlineFromCheck = true;
    // A check no place answered knows nothing of newer versions.
    $("upd-headline").textContent =
      reply.any_source_answered === false
        ? "Kiểm tra cập nhật thất bại"
        : "Đang ở bản mới nhất v" + (reply.current_version || DEFAULT_VERSION);
    $("upd-status").textContent = String(reply.message || "Không có bản cập nhật mới hơn.");
    $("upd-apply").hidden = true;
    VH.setRailDot("system", false);
    setTopButton("⬆ Tự Update", false);
  }

  function runUpdateCheck(silent) {
    const button = $("upd-check");
    if (!silent) {
      button.disabled = true;
      button.textContent = "Đang kiểm tra...";
    }
    const body = {
      custom_target: $("upd-custom").value.trim(),
      recent_targets: recentTargets(),
    };
    return VH.api("POST", "/api/update/check", body)
      .then((reply) => {
        // The check reply carries no "ok": a refusal or the route's 500 has
        // an empty body, so no "available" flag.
        if (!reply || typeof reply.available !== "boolean") return;
        const candidate = reply.candidate;
        if (reply.available === true && candidate && typeof candidate === "object") {
          showOffer(candidate, reply);
          const version = String(candidate.version ?? "");
          if (silent) {
            if (reply.auto_update_enabled !== false && !hosting() && mayApplyUnattended(candidate)) {
              VH.toast("Phát hiện bản mới v" + version + " trên Cloudflare — đang tự động cập nhật...");
              applyUpdate();
            }
          } else {
            VH.toast("Tìm thấy VellHarbor v" + version + "! Bấm Tự Động Update ngay.");
          }
        } else {
          showNoOffer(reply);
          if (!silent) VH.toast(reply.message || "Đang ở phiên bản mới nhất!");
        }
      })
      .catch(() => {
        if (!silent) VH.toast("Lỗi kiểm tra cập nhật");
      })
      .finally(() => {
        if (!silent) {
          button.disabled = false;
          button.textContent = CHECK_TEXT;
        }
      });
  }

  function applyUpdate() {
    const candidate = VH.state.updateCandidate;
    if (!candidate) {
      VH.toast("Chưa có bản cập nhật khả dụng");
      return Promise.resolve();
    }
    const button = $("upd-apply");
    button.disabled = true;
    button.textContent = "Đang tải & xác thực SHA-256...";
    return VH.api("POST", "/api/update/apply", { candidate }).then(
      (reply) => {
        if (reply && reply.ok === true) {
          VH.toast("Cập nhật thành công! VellHarbor đang tự khởi động lại sang bản mới...");
          button.textContent = "Đang khởi động lại...";
          setTimeout(() => location.reload(), RELOAD_AFTER_APPLY_MS);
          return;
        }
        VH.toast("Lỗi cập nhật: " + ((reply && reply.error) || "Không xác định"));
        button.disabled = false;
        button.textContent = APPLY_TEXT;
      },
      () => {
        VH.toast("Đang khởi động lại VellHarbor bản mới...");
        setTimeout(() => location.reload(), RELOAD_AFTER_LOST_MS);
      },
    );
  }

  function copyInstallLink() {
    const status = lastStatus();
    const base = (status && status.cloud_update_url) || BUILTIN_UPDATE_URL;
    const link = base + "/setup";
    Promise.resolve(VH.copyText(link)).then((copied) => {
      if (copied !== false) VH.toast("Đã sao chép link tải bộ cài Cloudflare: " + link);
    });
  }

  function saveAutoUpdate() {
    const on = $("upd-auto").checked;
    VH.api("POST", "/api/update/prefs", { auto_update_on_startup: on })
      .then((reply) => {
        if (!reply || reply.ok !== true) return;
        VH.toast(
          on
            ? "Đã BẬT tự động cập nhật ngầm từ Cloudflare khi mở app"
            : "Đã TẮT tự động cập nhật ngầm (chỉ cập nhật khi bấm tay)",
        );
      })
      .catch(() => VH.toast("Lỗi lưu tùy chọn Tự Update"));
  }

  function drawStatus(status) {
    if (!status) return;
    const version = typeof status.version === "string" && status.version ? status.version : DEFAULT_VERSION;
    $("upd-version").textContent = "v" + version;
    const toggle = $("upd-auto");
    if (typeof status.auto_update_on_startup === "boolean" && document.activeElement !== toggle) {
      toggle.checked = status.auto_update_on_startup;
    }
    if (!VH.state.updateCandidate && !headlineFromCheck) {
      $("upd-headline").textContent = "Đang dùng VellHarbor " + version;
    }
  }


  function wire() {
    $("upd-check").addEventListener("click", () => runUpdateCheck(false));
    $("upd-apply").addEventListener("click", () => applyUpdate());
    $("upd-copy").addEventListener("click", copyInstallLink);
    $("upd-auto").addEventListener("change", saveAutoUpdate);
    $("upd-custom").addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        runUpdateCheck(false);
      }
    });
    $("upd-top-btn").addEventListener("click", () => {
      VH.showView("system");
      runUpdateCheck(false);
    });
    VH.onStatus(drawStatus);
    // Once per page load.
    setTimeout(() => runUpdateCheck(true), SILENT_CHECK_DELAY_MS);
  }

  VH.onLocalStart(wire);
})();
