"""Registration and sign-in in the development program's window, against the service double.

A new user registers through the sign-in screen, verifies the e-mail with the token the double
hands back and reaches the signed-in window; the account's vault file appears in the data folder.
The program is then started again on the same data folder: the user signs in with the same
password, the host vault opens again, and the window is signed in. Saves screenshots to $ARTIFACTS.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import os
import sys
import tempfile
import time

from dev_window import Person, StepFailed, program, service_double, vault_file
from webdriver_window import check, exit_with_checks, wait_until, window_session

DEV_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
ARTIFACTS = os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts"))
SHOTS = os.path.join(ARTIFACTS, "screenshots", "desktop")
BINARY = program(DEV_DIR)


def register_and_sign_in_again(home):
    with window_session(BINARY, home) as d:
        person = Person("desktop", d, SHOTS)
        vault = vault_file(home, person.email)
        person.register()
        person.finish_registration()
        check(wait_until(lambda: os.path.isfile(vault), 10), f"the account's vault file is in the data folder ({vault})")
        time.sleep(0.5)
        d.save_screenshot(ARTIFACTS, "session-desktop-registered.png")
    size = os.path.getsize(vault) if os.path.isfile(vault) else 0
    check(size > 0, f"the vault file holds the sealed records ({size} bytes)")
    with window_session(BINARY, home) as d:
        again = Person("desktop", d, SHOTS)
        again.step_no = person.step_no
        again.sign_in()
        time.sleep(0.5)
        d.save_screenshot(ARTIFACTS, "session-desktop-signed-in-again.png")


with service_double(DEV_DIR, SOURCE_DIR):
    with tempfile.TemporaryDirectory() as data_home:
        try:
            register_and_sign_in_again(data_home)
        except StepFailed:
            pass  # already recorded as a failed check, with a screenshot
exit_with_checks()
