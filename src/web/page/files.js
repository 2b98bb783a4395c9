// The "files" view: what this machine offers, the transfers it runs, and the
// files of another host (list, download, send by picker or by dropping).
(function () {
  "use strict";

  // How often the local state is asked for while a transfer runs.
  const FILE_POLL_MS = 650;
  // The server keeps twenty transfers; the view shows the newest six.
  const TRANSFER_ROWS = 6;

  // One size rule for the whole page.
  const fmtSize = (n) => VH.fmtBytes(n);

  const $ = (id) => document.getElementById(id);

  function replaceChildren(node, children) {
    node.textContent = "";
    for (const child of children) node.appendChild(child);
  }

  function field(id) {
    const input = $(id);
    return input ? input.value.trim() : "";
  }

  // ---- local state and the transfer poll ----

  let pollInFlight = false;

  function anyRunning(transfers) {
    return Array.isArray(transfers) && transfers.some((t) => t && t.state === "running");
  }

  function drawLocalState(reply) {
    if (typeof reply.folder === "string") $("files-folder").textContent = reply.folder;
    drawLocalList(Array.isArray(reply.files) ? reply.files : []);
    drawTransfers(Array.isArray(reply.transfers) ? reply.transfers : []);
  }

  function loadLocalState() {
    return VH.api("GET", "/api/files/local_state")
      .then((reply) => {
        if (!reply || reply.ok !== true) return;
        drawLocalState(reply);
        if (anyRunning(reply.transfers)) {
          startFilePoll();
        } else if (VH.state.filePollTimer && VH.state.currentView !== "files") {
          stopFilePoll();
        }
      })
      .catch(() => {});
  }

  function startFilePoll() {
    if (VH.state.filePollTimer) return;
    VH.state.filePollTimer = setInterval(pollTick, FILE_POLL_MS);
  }

  function stopFilePoll() {
    if (!VH.state.filePollTimer) return;
    clearInterval(VH.state.filePollTimer);
    VH.state.filePollTimer = null;
  }

  function pollTick() {
    // A slow reply must not stack requests behind it.
    if (pollInFlight) return;
    pollInFlight = true;
    VH.api("GET", "/api/files/local_state")
      .then((reply) => {
        if (!reply || reply.ok !== true) return;
        drawLocalState(reply);
        if (!anyRunning(reply.transfers)) stopFilePoll();
      })
      .catch(() => {})
      .finally(() => {
        pollInFlight = false;
      });
  }

  // ---- the local list ----

  function drawLocalList(files) {
    const list = $("files-local-list");
    if (files.length === 0) {
      replaceChildren(list, [
        VH.el("div", {
          class: "files-empty",
          text:
            "Chưa có tệp nào trong kho chia sẻ. Bấm \"+ Thêm File Chia Sẻ (0-copy)\" " +
            "hoặc nhận tệp từ máy khác.",
        }),
      ]);
      return;
    }
    replaceChildren(list, files.map(localRow));
  }

  function localRow(file) {
    const name = String(file.name ?? "");
    const id = String(file.id ?? "");
    const staged = file.source === "staged";
    const action = staged
      ? VH.el("button", {
          class: "btn btn-small",
          text: "Gỡ chia sẻ",
          attrs: { type: "button" },
          on: { click: () => unstage(id) },
        })
      : VH.el("a", {
          class: "btn btn-small",
          text: "Tải bản sao",
          attrs: { href: "/api/files/download/" + encodeURIComponent(id), download: name },
        });
    return VH.el(
      "div",
      { class: "files-row", attrs: { "data-id": id } },
      VH.el(
        "div",
        { class: "files-row-main" },
        VH.el("span", { class: "files-name", text: name }),
        VH.el("span", { class: "files-size", text: fmtSize(file.size) }),
      ),
      VH.el("span", {
        class: staged ? "files-badge files-badge-staged" : "files-badge files-badge-received",
        text: staged ? "Chia sẻ (0-copy)" : "Đã nhận",
      }),
      action,
    );
  }

  function unstage(id) {
    VH.api("POST", "/api/files/unstage", { id })
      .then((reply) => {
        if (!reply || reply.ok !== true) return;
        drawLocalList(Array.isArray(reply.files) ? reply.files : []);
        VH.refreshStatus();
        VH.toast("Đã gỡ tệp khỏi danh sách chia sẻ");
      })
      .catch(() => {});
  }

  // ---- the transfer list ----

  function transferPercent(t) {
    const total = Number(t.total_bytes) || 0;
    if (total > 0) return Math.min(100, Math.round(((Number(t.done_bytes) || 0) / total) * 100));
    return t.state === "done" ? 100 : 0;
  }

  function transferText(t, percent) {
    const speed = (Number(t.speed_mbps) || 0).toFixed(1);
    if (t.state === "done") return "Xong · " + speed + " MB/s";
    if (t.state === "error") return "Lỗi: " + (t.error || "Thất bại");
    return percent + "% · " + speed + " MB/s";
  }

  function transferRow(t) {
    const percent = transferPercent(t);
    const tone = t.state === "done" ? "ok" : t.state === "error" ? "bad" : "run";
    const label = (t.direction === "upload" ? "⬆ Gửi đi" : "⬇ Nhận về") + ": " + String(t.name ?? "");
    const bar = VH.el("div", { class: "files-bar-fill" });
    bar.style.width = percent + "%";
    return VH.el(
      "div",
      { class: "files-transfer files-tone-" + tone },
      VH.el(
        "div",
        { class: "files-transfer-head" },
        VH.el("span", { class: "files-name", text: label }),
        VH.el("span", { class: "files-transfer-state", text: transferText(t, percent) }),
      ),
      VH.el(
        "div",
        {
          class: "files-bar",
          attrs: { role: "progressbar", "aria-valuenow": String(percent), "aria-valuemin": "0", "aria-valuemax": "100" },
        },
        bar,
      ),
    );
  }

  function drawTransfers(transfers) {
    const box = $("files-transfers");
    if (transfers.length === 0) {
      box.hidden = true;
      replaceChildren($("files-transfer-list"), []);
      return;
    }
    box.hidden = false;
    replaceChildren($("files-transfer-list"), transfers.slice(0, TRANSFER_ROWS).map(transferRow));
  }

  // ---- local panel buttons ----

  function stagePick() {
    VH.api("POST", "/api/files/stage_pick")
      .then((reply) => {
        if (!reply || reply.ok !== true || !(Number(reply.added) > 0)) return;
        VH.toast("Đã thêm " + reply.added + " tệp vào kho chia sẻ (0-copy)!");
        drawLocalList(Array.isArray(reply.files) ? reply.files : []);
        VH.refreshStatus();
      })
      .catch(() => VH.toast("Lỗi mở hộp thoại chọn tệp"));
  }

  function openFolder() {
    VH.api("POST", "/api/files/open_folder")
      .then(() => VH.toast("Đã mở thư mục Downloads\\VellHarbor_Files"))
      .catch(() => VH.toast("Không mở được thư mục chia sẻ"));
  }

  // ---- sending ----

  function askForTarget(text) {
    VH.toast(text);
    $("files-target").focus();
  }

  function sendByPicker() {
    const target = field("files-target");
    const pin = field("files-pin");
    if (!target) {
      askForTarget("Hãy nhập Mã VellCode hoặc IP máy nhận trước khi gửi tệp!");
      return;
    }
    VH.api("POST", "/api/client/files/send_pick", { target, pin })
      .then((reply) => {
        if (!reply || reply.ok !== true) {
          VH.toast("Lỗi gửi file: " + ((reply && reply.error) || "Không xác định"));
          return;
        }
        if (Number(reply.queued) > 0) {
          VH.toast("Đang gửi " + reply.queued + " tệp sang " + target + "...");
          startFilePoll();
          loadLocalState();
        }
      })
      .catch(() => VH.toast("Lỗi gửi tệp sang máy chủ từ xa"));
  }

  function uploadOne(file, target, pin) {
    VH.toast("Đang gửi " + file.name + " (" + fmtSize(file.size) + ")...");
    const query = new URLSearchParams([
      ["target", target],
      ["pin", pin],
      ["name", file.name],
    ]).toString();
    return fetch("/api/client/files/upload_browser?" + query, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    })
      .then((response) => response.text())
      .then(
        (text) => {
          let reply = {};
          try {
            reply = JSON.parse(text);
          } catch (_) {
            reply = {};
          }
          if (!reply || reply.ok !== true) {
            VH.toast("Lỗi gửi tệp: " + ((reply && reply.error) || "Không xác định"));
            return;
          }
          startFilePoll();
          VH.toast("Đã đưa " + file.name + " vào hàng đợi truyền!");
        },
        () => VH.toast("Lỗi kết nối khi truyền tệp " + file.name),
      );
  }

  // Every dropped file waits for the reply to the one before it, also across
  // separate drops: the host spools each upload whole before it answers.
  let uploadChain = Promise.resolve();

  function sendDropped(fileList) {
    const files = Array.from(fileList || []);
    if (files.length === 0) return;
    const target = field("files-target");
    const pin = field("files-pin");
    if (!target) {
      askForTarget("Hãy nhập Mã VellCode hoặc IP máy nhận trước khi kéo thả tệp!");
      return;
    }
    for (const file of files) {
      uploadChain = uploadChain.then(() => uploadOne(file, target, pin)).catch(() => {});
    }
  }

  function armDropZone() {
    const zone = $("files-drop");
    let depth = 0;
    const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files");
    zone.addEventListener("dragenter", (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth += 1;
      zone.classList.add("files-drop-over");
    });
    zone.addEventListener("dragover", (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      zone.classList.add("files-drop-over");
    });
    zone.addEventListener("dragleave", () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) zone.classList.remove("files-drop-over");
    });
    zone.addEventListener("drop", (e) => {
      e.preventDefault();
      depth = 0;
      zone.classList.remove("files-drop-over");
      sendDropped(e.dataTransfer && e.dataTransfer.files);
    });
    zone.addEventListener("click", sendByPicker);
    zone.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        sendByPicker();
      }
    });
  }

  // ---- the other host's files ----

  function listRemote() {
    const target = field("files-target");
    const pin = field("files-pin");
    if (!target) {
      VH.toast("Hãy nhập Mã VellCode hoặc IP máy kia");
      return;
    }
    VH.toast("Đang đọc danh sách file từ " + target + "...");
    VH.api("POST", "/api/client/files/remote_list", { target, pin })
      .then((reply) => {
        if (!reply || reply.ok !== true) {
          VH.toast("Lỗi: " + ((reply && reply.error) || "Không đọc được kho file máy kia"));
          return;
        }
        $("files-endpoint").textContent = String(reply.endpoint ?? "");
        $("files-remote").hidden = false;
        drawRemoteList(Array.isArray(reply.files) ? reply.files : []);
      })
      .catch(() => VH.toast("Không kết nối được tới kho file của máy kia"));
  }

  function drawRemoteList(files) {
    const list = $("files-remote-list");
    if (files.length === 0) {
      replaceChildren(list, [
        VH.el("div", {
          class: "files-empty",
          text: "Máy kia chưa chia sẻ tệp nào trong kho VellHarbor_Files.",
        }),
      ]);
      return;
    }
    replaceChildren(list, files.map(remoteRow));
  }

  function remoteRow(file) {
    const name = String(file.name ?? "");
    const id = String(file.id ?? "");
    const where = file.source === "staged" ? " · Chia sẻ trực tiếp" : " · Trong kho nhận";
    return VH.el(
      "div",
      { class: "files-row", attrs: { "data-id": id } },
      VH.el(
        "div",
        { class: "files-row-main" },
        VH.el("span", { class: "files-name", text: name }),
        VH.el("span", { class: "files-size", text: fmtSize(file.size) + where }),
      ),
      VH.el("button", {
        class: "btn btn-small",
        text: "⬇ Tải về",
        attrs: { type: "button" },
        on: { click: () => downloadRemote(id, name) },
      }),
    );
  }

  function downloadRemote(id, name) {
    const target = field("files-target");
    const pin = field("files-pin");
    VH.api("POST", "/api/client/files/download_remote", {
      target,
      pin,
      file_id: id,
      file_name: name,
    })
      .then((reply) => {
        if (!reply || reply.ok !== true) {
          VH.toast("Lỗi tải tệp: " + ((reply && reply.error) || "Không xác định"));
          return;
        }
        VH.toast("Đang tải " + name + " -> Downloads\\VellHarbor_Files...");
        startFilePoll();
        loadLocalState();
      })
      .catch(() => VH.toast("Lỗi kết nối khi tải tệp"));
  }

  // The computer grid's 📁 buttons land here.
  function openFileTransfer(target, pin) {
    $("files-target").value = target == null ? "" : String(target);
    $("files-pin").value = pin == null ? "" : String(pin);
    VH.showView("files");
    if (field("files-target")) listRemote();
  }

  function wire() {
    const click = (id, fn) => $(id).addEventListener("click", fn);
    click("files-stage", stagePick);
    click("files-open", openFolder);
    click("files-refresh", loadLocalState);
    click("files-send-pick", sendByPicker);
    click("files-list-remote", listRemote);
    click("files-remote-refresh", listRemote);
    for (const id of ["files-target", "files-pin"]) {
      $(id).addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          listRemote();
        }
      });
    }
    armDropZone();
    VH.onViewShown("files", loadLocalState);
  }

  VH.setFilesOpener(openFileTransfer);
  VH.onStatus((status) => {
    if (status && typeof status.shared_dir === "string" && status.shared_dir) {
      $("files-folder").textContent = status.shared_dir;
    }
  });
  VH.onLocalStart(wire);
})();
