"""The desktop program under a virtual display, driven through WebKitWebDriver.

Checks the window (size, centring, minimum size), the embedded page and its policy, the command
bridge from the page (and that no other frame reaches it), file writing through the save dialog
(answered with xdotool), where the web view keeps its own data, and the start-up of the data
folder; saves a screenshot to $ARTIFACTS.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from webdriver_window import check, exit_with_checks, window_session

BINARY = sys.argv[1]
open(sys.argv[2], "w").close()  # tells the wrapper the display server started
ARTIFACTS = os.environ.get("ARTIFACTS", os.path.join(os.path.dirname(__file__), "..", "..", "artifacts"))

# Runs one bridge call in the page: {"value": …} or {"error": "…"}.
INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__SHELL_INTERNALS__.invoke(arguments[0], arguments[1])"
          ".then(v => done({value: v}), e => done({error: e, type: typeof e}));")

# Posts one command through the message channel of a child frame of our origin (about:blank, or
# an asset of ours that carries no policy of its own), as a script in that frame could: the
# bridge is not injected there, but the channel exists in every frame.
FRAME_POST = ("const [src, cmd, args, done] = arguments;"
              "const frame = document.createElement('iframe');"
              "const post = () => { const w = frame.contentWindow;"
              "  const channel = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.shell;"
              "  const bridge = !!w.__SHELL_INTERNALS__;"
              "  if (!channel) return done({bridge, error: 'no channel'});"
              "  channel.postMessage(JSON.stringify({cmd, args}))"
              "    .then(t => done({bridge, resolved: t}), e => {"
              "      try { done({bridge, answer: JSON.parse(e.message)}); } catch (_) { done({bridge, error: String(e)}); } }); };"
              "if (src) { frame.onload = post; frame.src = src; document.body.appendChild(frame); }"
              "else { document.body.appendChild(frame); post(); }")

VAULT_LIKE = "moxary-" + "c" * 64 + ".stronghold"


def answer_save_dialog(title):
    """Presses Enter in the save dialog once it shows: it accepts the name the page proposed."""
    def press():
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title,
                        "windowfocus", "--sync", "key", "--clearmodifiers", "Return"],
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    thread = threading.Thread(target=press, daemon=True)
    thread.start()
    return thread


def frame_checks(d, data_home):
    """Only the top frame's injected bridge reaches the host; another frame's channel does not."""
    folder = os.path.join(data_home, "app.moxary.client")
    open(os.path.join(folder, VAULT_LIKE), "w").close()
    for src in ["", "/moxary-mark.svg"]:
        where = src or "about:blank"
        got = d.run_async(FRAME_POST, src, "plugin:app|version", {})
        check(got.get("bridge") is False, f"no bridge object in a child frame ({where}: {got})")
        check(got.get("answer") == {"ok": False, "error": "Command plugin:app|version not allowed by ACL"},
              f"a service command from a child frame's channel is refused ({where}: {got})")
        got = d.run_async(FRAME_POST, src, "reset_all_incompatible_secure_storage", {})
        check(got.get("answer") == {"ok": False,
                                    "error": "Command reset_all_incompatible_secure_storage not allowed by ACL"},
              f"the host's own reset command from a child frame's channel is refused ({where}: {got})")
        check(os.path.exists(os.path.join(folder, VAULT_LIKE)), f"and no vault file was removed ({where})")


def save_dialog_checks(d, invoke):
    """A link in the chosen folder cannot send a write to a file the user never chose."""
    if not shutil.which("xdotool"):
        check(False, "xdotool is installed (scripts/bootstrap.sh installs it) to answer the save dialog")
        return
    with tempfile.TemporaryDirectory() as base:
        chosen = os.path.join(base, "chosen")
        deeper = os.path.join(base, "elsewhere", "deeper")
        os.makedirs(chosen)
        os.makedirs(deeper)
        os.symlink(deeper, os.path.join(chosen, "link"))
        target = os.path.join(chosen, "file.json")
        title = "Moxary window test save"
        presser = answer_save_dialog(title)
        answer = invoke("plugin:dialog|save", {"options": {"title": title, "defaultPath": target}})
        presser.join(timeout=5)
        check(answer == {"value": target}, f"the save dialog answers the chosen file ({answer})")
        sneaky = os.path.join(chosen, "link", "..", "file.json")
        answer = invoke("plugin:fs|write_text_file", {"path": sneaky, "contents": "sneaky"})
        check(answer.get("error", "").startswith("forbidden path: "),
              f"a path through a link in the chosen folder is refused ({answer})")
        check(not os.path.exists(os.path.join(base, "elsewhere", "file.json")),
              "and nothing was written where the link leads")
        answer = invoke("plugin:fs|write_text_file", {"path": target, "contents": "{\"v\":3}"})
        check(answer == {"value": None}, f"the chosen file itself is written ({answer})")
        check(os.path.exists(target) and open(target).read() == '{"v":3}', "with the page's text")


def tooltip_shown():
    """Whether one of the program's tooltip windows is on screen."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "app.moxary.client"],
                           capture_output=True, text=True, timeout=10).stdout.split()
    return any("_NET_WM_WINDOW_TYPE_TOOLTIP" in subprocess.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"],
                                                                  capture_output=True, text=True, timeout=10).stdout
               for w in found)


def tooltip_within(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if tooltip_shown():
            return True
        time.sleep(0.1)
    return False


def tooltip_checks(d):
    """A click on a titled button that opens something over it (a dialog) must not leave the
    button's title showing over what opened: WebKit keeps the pressed element's title until the
    pointer moves. A real pointer (xdotool) drives it; titles still show on hover afterwards."""
    if not shutil.which("xdotool") or not shutil.which("xprop"):
        check(False, "xdotool and xprop are installed (scripts/bootstrap.sh installs them) to drive the pointer")
        return
    d.run("const place = (e, left) => Object.assign(e.style, {position: 'fixed', left: left + 'px', top: '300px',"
          "  width: '120px', height: '40px', zIndex: 2147483646});"
          "const button = document.createElement('button'); button.title = 'Opens the cover'; button.textContent = 'Cover';"
          "const hint = document.createElement('div'); hint.title = 'Plain hint'; hint.textContent = 'Hint';"
          "place(button, 300); place(hint, 600);"
          "button.addEventListener('click', () => { const cover = document.createElement('div');"
          "  Object.assign(cover.style, {position: 'fixed', inset: '0', background: '#222', zIndex: 2147483647});"
          "  cover.addEventListener('click', () => cover.remove()); document.body.append(cover); });"
          "document.body.append(button, hint);")
    rect = d.request("GET", d.s("/window/rect"))
    def at(left):  # the middle of an element placed above, on the screen
        return rect["x"] + left + 60, rect["y"] + 320
    def move(x, y):  # in steps, as a hand moves, so the toolkit sees motion over the element
        for dx in (-40, -20, -8, 0):
            subprocess.run(["xdotool", "mousemove", str(x + dx), str(y)], timeout=10)
            time.sleep(0.08)
    hx, hy = at(600)
    move(hx, hy)
    check(tooltip_within(4), "a title shows as a tooltip on hover (the check below can see one)")
    bx, by = at(300)
    subprocess.run(["xdotool", "mousemove", str(bx - 200), str(by + 200)], timeout=10)
    time.sleep(0.5)
    subprocess.run(["xdotool", "mousemove", str(bx), str(by), "click", "1"], timeout=10)
    check(not tooltip_within(2.5), "after a click that opened something over the button, its title does not show")
    subprocess.run(["xdotool", "click", "1"], timeout=10)  # the cover closes
    move(hx, hy)
    check(tooltip_within(4), "once the pointer moves on, titles show again")


def window_checks(data_home):
    with window_session(BINARY, data_home) as d:
        def invoke(cmd, args=None):
            return d.run_async(INVOKE, cmd, args or {})

        check(d.request("GET", d.s("/url")) == "moxary://localhost/index.html", "the window shows the embedded entry page")
        rect = d.request("GET", d.s("/window/rect"))
        check((rect["width"], rect["height"]) == (1280, 800), f"the window is 1280 x 800 ({rect})")
        check((rect["x"], rect["y"]) == ((1920 - 1280) // 2, (1080 - 800) // 2), f"the window is centred ({rect})")
        time.sleep(0.5)  # let the first frame settle
        d.save_screenshot(ARTIFACTS, "host-window.png")
        small = d.request("POST", d.s("/window/rect"), {"width": 200, "height": 200})
        check(small["width"] >= 360 and small["height"] >= 560, f"the window keeps its minimum size ({small})")
        d.request("POST", d.s("/window/rect"), {"width": 1280, "height": 800})

        page = d.run("return {secure: window.isSecureContext, subtle: !!(crypto && crypto.subtle),"
                     " title: document.title, frozen: Object.isFrozen(window.__SHELL_INTERNALS__)}")
        check(page["secure"] and page["subtle"], f"the page is a secure context with Web Crypto ({page})")
        check(page["frozen"], "the bridge object cannot be replaced by the page")

        # The policy refuses inline script: an injected inline element must not run.
        blocked = d.run("const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true';"
                        " document.head.appendChild(s); return window.__inlineRan === true;")
        check(blocked is False, "inline script is refused by the content security policy")

        answer = invoke("plugin:app|version")
        check(answer == {"value": "0.1.0"}, f"an allowed service call answers ({answer})")
        answer = invoke("plugin:path|resolve_directory", {"directory": 15})
        check(answer == {"value": os.path.join(data_home, "app.moxary.client")},
              f"the data folder resolves inside XDG_DATA_HOME ({answer})")
        answer = invoke("plugin:window|set_title", {"title": "x"})
        check(answer == {"error": "Command plugin:window|set_title not allowed by ACL", "type": "string"},
              f"a refused call rejects with one string ({answer})")
        answer = invoke("plugin:vault|remove_secret", {})
        check(answer.get("error") == "Command plugin:vault|remove_secret not allowed by ACL",
              f"a vault command outside the list is refused ({answer})")
        answer = invoke("device_unlock_status", {})
        check(answer == {"value": {"available": False, "method": "Windows Hello",
                                   "reason": "Windows Hello is unavailable: "
                                             "Windows Hello does not exist on this operating system"}},
              f"device_unlock_status answers from the page ({answer})")
        answer = invoke("reset_secure_storage", {})
        check(answer.get("error", "").startswith("invalid args `email` for command `reset_secure_storage`"),
              f"a missing argument is named ({answer})")
        answer = invoke("no_such_command", {})
        check(answer == {"error": "Command no_such_command not found", "type": "string"},
              f"an unknown own command is not found ({answer})")

        frame_checks(d, data_home)
        tooltip_checks(d)
        save_dialog_checks(d, invoke)
        stored = d.run("localStorage.setItem('moxary.window-test', 'x'); return localStorage.getItem('moxary.window-test');")
        check(stored == "x", "the page keeps local storage")


def website_data_checks(data_home):
    """WebKit's own data (local storage, HSTS, media keys) lives in its own folder, never beside
    the vault files."""
    folder = os.path.join(data_home, "app.moxary.client")
    entries = sorted(os.listdir(folder))
    allowed = {"keep.txt", "webview", "stronghold-salt", VAULT_LIKE}
    check(set(entries) <= allowed, f"the data folder holds only our files and the web view's folder ({entries})")
    check(os.path.isdir(os.path.join(folder, "webview")), "the web view's data folder exists")


def setup_failure_checks():
    with tempfile.TemporaryDirectory() as data_home:
        # A file where the data folder should be: the set-up step fails after the window opened.
        open(os.path.join(data_home, "app.moxary.client"), "w").close()
        proc = subprocess.run([BINARY], env=dict(os.environ, XDG_DATA_HOME=data_home),
                              capture_output=True, text=True, timeout=60)
        check(proc.returncode == 1, f"a failed set-up step exits with status 1 ({proc.returncode})")
        check(proc.stderr.startswith("Failed to setup app: error encountered during setup hook: "),
              f"and says why ({proc.stderr.strip()!r})")


def ending_checks():
    """SIGTERM and SIGINT end the program as closing its window does, within two seconds here
    (nothing is queued), with status 0; its worker threads carry names of their own."""
    for name, signo in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT)):
        with tempfile.TemporaryDirectory() as data_home:
            proc = subprocess.Popen([BINARY], env=dict(os.environ, XDG_DATA_HOME=data_home),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            folder = os.path.join(data_home, "app.moxary.client")
            # The set-up step has run once the data folder exists: the window and loop are up.
            started = time.time()
            while not os.path.isdir(folder) and time.time() - started < 60:
                time.sleep(0.1)
            time.sleep(1)
            names = set()
            for task in os.listdir(f"/proc/{proc.pid}/task"):
                with contextlib.suppress(OSError), open(f"/proc/{proc.pid}/task/{task}/comm") as f:
                    names.add(f.read().strip())
            check({"moxary-worker", "vault-keyprep"} <= names, f"the host's threads are named ({sorted(names)})")
            sent = time.time()
            proc.send_signal(signo)
            try:
                status = proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                status = proc.wait()
            took = time.time() - sent
            check(status == 0 and took < 2, f"{name} ends the program with status 0 within 2 s ({status}, {took:.2f} s)")


with tempfile.TemporaryDirectory() as home:
    keep = os.path.join(home, "app.moxary.client", "keep.txt")
    os.makedirs(os.path.dirname(keep))
    with open(keep, "w") as f:
        f.write("untouched")
    window_checks(home)
    check(open(keep).read() == "untouched", "an existing data folder is left as it was")
    website_data_checks(home)
setup_failure_checks()
ending_checks()
exit_with_checks()
