"""One account in the development program's window, against the service double, through what
this platform's window offers besides messaging:
- the signed-in shell: the window's own title bar above the Den rail, the sidebar and the
  conversation;
- the device lock where the host reports no device check: no lock offer and no lock button,
  and biometric unlock, which needs WebAuthn the web view lacks, says it is not available;
- the recovery bundle saved through the host's save dialog (answered with xdotool, as a person
  would: a path typed into its name field), found on disk as a bundle, and verified from there.
Screenshots go to $ARTIFACTS/screenshots/desktop/.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from dev_window import Person, StepFailed, answer_save_dialog, button, dialog, program, service_double, showing
from webdriver_window import check, exit_with_checks, window_session

DEV_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
SHOTS = os.path.join(os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts")), "screenshots", "desktop")
BINARY = program(DEV_DIR)
ROOM_KEY_PREFIX = "moxary.room-key.v1."
RECOVERY_PASSWORD = "a recovery password of my own"

# Where the shell's regions sit in the window: [left, top, right, bottom] or null.
REGIONS = """
const box = (selector) => {
  const e = document.querySelector(selector);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return [r.left, r.top, r.right, r.bottom].map(Math.round);
};
return {
  titlebar: box('.app-shell > header.window-titlebar'),
  rail: box("nav[aria-label='Dens']"),
  sidebar: box("aside.room-sidebar"),
  conversation: box("main[aria-label='Conversation']"),
  width: window.innerWidth,
};
"""

HOST_UNLOCK_STATUS = ("const done = arguments[arguments.length - 1];"
                      "window.__SHELL_INTERNALS__.invoke('device_unlock_status', {})"
                      ".then(v => done(v), e => done({error: String(e)}));")


def shell_checks(person):
    window = "//header[contains(@class, 'window-titlebar')]"
    for control in ["Minimize", "Maximize", "Close"]:
        person.expect(button(control, window), f"the title bar has its {control} control")
    r = person.d.run(REGIONS)
    bar, rail, sidebar, main = r["titlebar"], r["rail"], r["sidebar"], r["conversation"]
    laid_out = bar and rail and sidebar and main and bar[1] == 0 and bar[3] > 0 and bar[2] == r["width"] \
        and min(rail[1], sidebar[1], main[1]) >= bar[3] and rail[2] <= sidebar[0] and sidebar[2] <= main[0]
    check(bool(laid_out), f"the title bar spans the top, above the Den rail, the sidebar and the conversation side by side ({r})")
    person.expect(button("Account settings", "//*[contains(@class, 'account-strip')]"), "the account strip is there")
    time.sleep(0.5)  # let the last frame paint
    person.shot("shell")


def lock_checks(person):
    status = person.d.run_async(HOST_UNLOCK_STATUS)
    check(status.get("available") is False and bool(status.get("reason")),
          f"the host reports no device check on this platform ({status})")
    # The lock is offered once the session starts; by the time the shell has been looked at, the
    # offer would be showing.
    time.sleep(3)
    check(person.find(dialog("Secure this device")) is None, "so no screen lock is offered")
    check(person.find(button("Lock Moxary")) is None, "and the account strip has no lock button")


def bundle_shape(text):
    """What is wrong with a saved recovery bundle's outline, or None."""
    try:
        bundle = json.loads(text)
    except ValueError as e:
        return f"not JSON: {e}"
    authority = bundle.get("protectedRecoveryAuthority") or {}
    records = bundle.get("roomKeyRecords")
    if bundle.get("version") != 3 or bundle.get("passwordProtected") is not True:
        return "wrong version or not marked protected"
    if not isinstance(bundle.get("createdAt"), str) or not bundle["createdAt"].endswith("Z"):
        return "no creation time"
    if not all(isinstance(authority.get(k), str) and authority[k] for k in
               ["salt", "nonce", "ciphertext", "identitySigningPublicKey"]) or authority.get("identityGeneration") != 1:
        return f"the sealed authority is incomplete ({sorted(authority)})"
    if not isinstance(records, dict) or not all(k.startswith(ROOM_KEY_PREFIX) for k in records):
        return f"the room key records are not room keys ({list(records or {})})"
    if RECOVERY_PASSWORD in text:
        return "the recovery password is in the file"
    return None


def recovery_and_biometric_checks(person, folder):
    person.click(button("Account settings"), "the account settings button")
    settings = dialog("Account settings")
    person.expect(f"{settings}//section[contains(@class, 'biometric-settings')]"
                  "//*[contains(normalize-space(.), 'This platform does not expose a compatible biometric/passkey vault-unwrapping capability.')]",
                  "biometric unlock says this platform cannot offer it", 60)
    check(person.find(button("Enable biometric unlock", settings)) is None, "and offers no button to enable it")

    create = f"{settings}//div[contains(@class, 'recovery-action-group')][.//h4[contains(., 'Create and save')]]"
    person.type(f"{create}//input[@type='password']", RECOVERY_PASSWORD, "the recovery password field")
    target = os.path.join(folder, "my-recovery-bundle.json")
    answering = answer_save_dialog("Save Moxary recovery bundle", target)
    person.click(button("Choose location and save bundle", create), "the save button")
    answering.join(timeout=70)
    person.expect(showing("Password-protected recovery bundle saved."), "the save is confirmed", 120)
    try:
        with open(target) as f:
            text = f.read()
    except OSError as e:
        text = ""
        check(False, f"the bundle is in the file chosen in the save dialog ({e}; the folder holds {os.listdir(folder)})")
    problem = bundle_shape(text) if text else "no file"
    check(problem is None, f"the saved file is a password-protected recovery bundle ({problem})")
    person.shot("recovery-bundle-saved")

    # The saved copy opens again: chosen from disk in the verification step, with its password.
    verify = f"{settings}//div[contains(@class, 'recovery-action-group')][.//h4[contains(., 'Verify the saved copy')]]"
    picker = person.find(f"{verify}//input[@type='file']")
    person.d.request("POST", person.d.s(f"/element/{picker}/value"), {"text": target})
    person.expect(showing("Selected: my-recovery-bundle.json"), "the saved file is chosen for verification", 30)
    person.type(f"{verify}//input[@type='password']", RECOVERY_PASSWORD, "the verification password field")
    person.click(button("Verify saved bundle", verify), "the verify button")
    person.expect(showing("Recovery bundle verified."), "the saved bundle opens with its password and matches the account", 120)
    person.shot("recovery-bundle-verified")


def features(home, folder):
    log = os.path.join(SHOTS, "features-window.log")
    if os.path.exists(log):
        os.remove(log)
    with window_session(BINARY, home, log) as d:
        person = Person("features", d, SHOTS)
        person.register()
        person.finish_registration()
        shell_checks(person)
        lock_checks(person)
        recovery_and_biometric_checks(person, folder)


if not shutil.which("xdotool"):
    check(False, "xdotool is installed (scripts/bootstrap.sh installs it) to answer the save dialog")
    exit_with_checks()
with service_double(DEV_DIR, SOURCE_DIR):
    with tempfile.TemporaryDirectory() as data_home, tempfile.TemporaryDirectory() as saved:
        started = time.time()
        try:
            features(data_home, saved)
        except StepFailed:
            pass  # already recorded as a failed check, with a screenshot
        print(f"features in the window: {time.time() - started:.0f} s", flush=True)
exit_with_checks()
