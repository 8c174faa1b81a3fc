"""Two people in two development programs, each with a data folder of its own, against one double.

Both register through the sign-in screen; the first creates a Den, finds that a call in its room
cannot run in this window (no WebRTC), makes an invite and approves the second person's request; they write to each other in the Den's room and in a private conversation. The service then
serves one message's times as "2030-05-04T18:30+01", an ISO 8601 text JavaScript engines read
differently (V8 not at all): both windows show the instant it names, formatted by this engine.
The second program is then closed and started again on the same data folder: after signing in, its
vault file opens again, the room's history is there and the room key still decrypts and encrypts.
Last, the first person saves the Den template and a new bot's configuration from the administration
panel through the save dialog (each dialog cancelled first).
Every step leaves a screenshot in $ARTIFACTS/screenshots/desktop/.
Arguments: DEV_DIR SOURCE_DIR (the development build, made by `make dev`, and the source tree).
"""
import contextlib
import json
import os
import sys
import tempfile
import time
import urllib.request

from dev_window import (CONVERSATION, SIGNED_IN, Person, StepFailed, button, den_in_rail, dialog, field, literal, message,
                        program, read_settings, service_double, vault_file)
from webdriver_window import check, exit_with_checks, wait_until, window_session

DEV_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
open(sys.argv[3], "w").close()  # tells the wrapper the display server started
SHOTS = os.path.join(os.environ.get("ARTIFACTS", os.path.join(SOURCE_DIR, "artifacts")), "screenshots", "desktop")
BINARY = program(DEV_DIR)
DEV_PORT = read_settings(DEV_DIR)["MOXARY_DEV_PORT"]
DEN = "Copper Hollow"


# For the bench: the page's own clock at the send button's click, and at the first frame drawn
# after the message is in the other window, so the figure holds no driver polling (both pages
# read the same wall clock through performance.timeOrigin).
RECORD_SEND_CLICK = """
window.__moxarySentAt = 0;
document.addEventListener('click', (event) => {
  const button = event.target instanceof Element && event.target.closest('button');
  if (button && (button.getAttribute('aria-label') || button.textContent || '').includes('Send message'))
    window.__moxarySentAt = performance.timeOrigin + performance.now();
}, {capture: true, once: false});
return 1;
"""
RECORD_PAINTED = """
const text = arguments[0];
window.__moxaryPainted = 0;
const present = () => [...document.querySelectorAll('article.message p.message-text')].some((e) => e.textContent === text);
const painted = () => requestAnimationFrame(() => setTimeout(() => { window.__moxaryPainted = performance.timeOrigin + performance.now(); }, 0));
if (present()) { painted(); return 1; }
const watch = new MutationObserver(() => { if (present()) { watch.disconnect(); painted(); } });
watch.observe(document.body, {childList: true, subtree: true, characterData: true});
return 1;
"""


def timed_send(writer, reader, text, seconds):
    """`writer` sends `text` and `reader` sees it; the seconds from the click to it, timed by the driver
    and by the two pages."""
    reader.d.run(RECORD_PAINTED, text)
    writer.d.run(RECORD_SEND_CLICK)
    writer.send(text)
    reader.expect(message(text), f"'{text}' from {writer.name} arrives", seconds)
    polled = time.time() - writer.sent_at
    painted = 0
    if wait_until(lambda: bool(reader.d.run("return window.__moxaryPainted")), 10):
        sent, painted = writer.d.run("return window.__moxarySentAt"), reader.d.run("return window.__moxaryPainted")
        painted = (painted - sent) / 1000 if sent else 0
    return polled, painted


def both_ways(writer, reader, text, answer, step, seconds):
    """`writer` sends `text`, `reader` sees it over the socket and answers, `writer` sees the answer."""
    polled, painted = timed_send(writer, reader, text, seconds)
    writer.timings[f"{step}: send → shown in its own window"] = writer.shown_after
    writer.timings[f"{step}: send → visible in the other window"] = polled
    if painted > 0:
        writer.timings[f"{step}: send → painted in the other window, by the pages' clocks"] = painted
    polled, painted = timed_send(reader, writer, answer, seconds)
    reader.timings[f"{step}: answer → visible in the other window"] = polled
    if painted > 0:
        reader.timings[f"{step}: answer → painted in the other window, by the pages' clocks"] = painted
    reader.shot(step)
    writer.shot(step)


# The service serves one message's times as HOSTILE_TIME, an ISO 8601 text JavaScript engines read
# differently (V8 not at all), which once blanked every member's window for good.
HOSTILE_TIME = "2030-05-04T18:30+01"
# What this engine's own parser makes of the text, and how its formatter shows the instant the text
# names (17:30 UTC that day; a message of another year shows its date with the time): a window
# must show the latter and never parse the text itself.
ENGINE_DATES = """
return {
  parsed: String(new Date(arguments[0]).getTime()),
  shown: new Intl.DateTimeFormat(undefined, {year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit'})
    .format(Date.UTC(2030, 4, 4, 17, 30)),
};
"""
MESSAGE_ID = """
const text = arguments[0];
const p = [...document.querySelectorAll('article.message p.message-text')].find((e) => e.textContent === text);
const article = p && p.closest('article');
return article ? article.id.replace(/^message-/, '') : '';
"""


def message_faults(body):
    """Sets the double's hostile message-list switch ({} turns it off)."""
    request = urllib.request.Request(f"http://127.0.0.1:{DEV_PORT}/dev/message-faults", data=json.dumps(body).encode(),
                                     headers={"content-type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=30) as answer:
        answer.read()


def hostile_time(people, text):
    """The service serves the message `text`'s times as HOSTILE_TIME: every window shows the instant
    it names, formatted by this engine, beside its other messages, and keeps its shell."""
    reader = people[0]
    dates = reader.d.run(ENGINE_DATES, HOSTILE_TIME)
    print(f"JavaScriptCore's own parser reads {HOSTILE_TIME!r} as {dates['parsed']}", flush=True)
    message_id = reader.d.run(MESSAGE_ID, text)
    check(bool(message_id), f"the message {text!r} is found in {reader.name}'s window")
    message_faults({"restamp": [{"messageId": message_id, "time": HOSTILE_TIME}]})
    try:
        article = f"//article[@id={literal('message-' + message_id)}]"
        shown = f"{article}//time[normalize-space()={literal(dates['shown'])}][@datetime='2030-05-04T17:30:00.000Z']"
        for person in people:
            person.expect(shown, f"the message served at {HOSTILE_TIME} shows the time it names, as this engine formats it ({dates['shown']})", 135)
            person.expect(message("Welcome in, from the desktop."), "the messages around it stay", 10)
            person.expect(SIGNED_IN, "and the window keeps its shell", 10)
            person.shot("hostile-time")
    finally:
        message_faults({})


def journey(host_home, guest_home, saves):
    for log in ["host-window.log", "guest-window.log"]:
        if os.path.exists(os.path.join(SHOTS, log)):
            os.remove(os.path.join(SHOTS, log))
    timings = {}
    started = time.time()
    with contextlib.ExitStack() as windows:
        host = Person("host", windows.enter_context(window_session(BINARY, host_home, os.path.join(SHOTS, "host-window.log"))), SHOTS)
        guest_window = contextlib.ExitStack()
        windows.callback(guest_window.close)
        guest = Person("guest", guest_window.enter_context(window_session(BINARY, guest_home, os.path.join(SHOTS, "guest-window.log"))), SHOTS)
        # One after the other: each registration's key and vault work is heavy on a busy machine.
        host.register()
        host.finish_registration()
        guest.register()
        guest.finish_registration()
        host.shot("signed-in")
        guest.shot("signed-in")
        timings["both registered"] = time.time() - started

        # The host creates a Den and confirms its Recovery Secret.
        # Its Recovery Secret's text file: a cancelled dialog, then one answered with a path.
        host.create_den(DEN, saves=saves)
        host.send("Welcome in, from the desktop.")
        host.shot("den-created")
        # A file sent in the room, saved from its link through the GTK dialog.
        attachments = os.path.join(saves, "attachments")
        os.makedirs(attachments)
        host.send_and_save_attachment(attachments)
        # This window has no WebRTC: a call says so and the room carries on.
        host.call_without_webrtc()

        # An invite, a request to join by its code in lower case, and the host's approval.
        host.click(button("Invite", "//aside[@aria-label='Rooms']"), "the invite button")
        invite = "//*[@role='dialog']//*[contains(@class, 'invite-link')]"
        host.expect(invite, "the invite dialog shows its link", 120)
        link = host.d.run("const e = document.querySelector('.invite-link'); return e ? e.textContent : ''")
        code = link[link.rfind("/") + 1:]
        check(len(code) >= 6, f"host: an invite code was made ({code!r})")
        host.shot("invite")
        host.click(button("Close", "//*[@role='dialog']"), "the invite dialog's close button")
        guest.click(button("Join a Den"), "the join-a-Den button")
        guest.type(field("Invite code", dialog("Join a Den")), code.lower(), "the invite code field")
        guest.shot("joining")
        guest.click(button("Join Den", dialog("Join a Den")), "the join button")
        # What the form answers is a passing notice; the form closing is what stays.
        guest.expect_gone(dialog("Join a Den"), "the join is asked for and the form closes", 180)
        host.click(button("Administer Den"), "the administration button")
        panel = "//*[@role='dialog'][.//nav[@aria-label='Administration sections']]"
        host.click(button("policy", panel + "//nav[@aria-label='Administration sections']"), "the policy section")
        row = f"{panel}//*[contains(@class, 'admission-request-row')][contains(., {literal(guest.username)})]"
        host.expect(row, "the guest's admission request is listed", 135)
        host.shot("admission-request")
        host.click(button("Sign approval and grant", row), "the approval button")
        host.expect_gone(row, "the approval is signed and the request leaves the list", 180)
        host.click(button("Close", panel), "the administration panel's close button")
        guest.expect(den_in_rail(DEN), "the Den appears in the guest's rail", 180)
        guest.open_den(DEN)
        guest.expect(message("Welcome in, from the desktop."), "the host's message decrypts once the key arrives", 270)
        timings["admitted"] = time.time() - started

        # Room messages both ways.
        both_ways(guest, host, "Thanks, glad to be here.", "Second round from the host.", "room-both-ways", 135)
        hostile_time([guest, host], "Second round from the host.")

        # A private conversation, asked for from the member list and accepted.
        member = f"//aside[@aria-label='Members']//button[contains(normalize-space(.), {literal(guest.username)}) or contains(@aria-label, {literal(guest.username)})]"
        host.click(member, "the guest in the member list")
        host.expect("//*[contains(normalize-space(.), 'Your encrypted private-message request is waiting for a response.')]",
                    "the private-message request is sent", 180)
        guest.click(button("Private messages", "//nav[@aria-label='Dens']"), "the private messages button")
        requests = "//aside[@aria-label='Private messages']"
        guest.expect(f"{requests}//*[contains(normalize-space(.), 'incoming request')]", "the request is listed", 135)
        guest.shot("direct-request")
        guest.click(button("Accept", requests), "the accept button")
        guest.expect(CONVERSATION + "//input[starts-with(@aria-label, 'Message @')]", "the accepted conversation opens", 180)
        both_ways(guest, host, "Just between us, on the desktop.", "Agreed.", "direct-conversation", 180)
        timings["conversations"] = time.time() - started

        # The guest's program closes and starts again on the same data folder.
        vault = vault_file(guest_home, guest.email)
        check(os.path.isfile(vault) and os.path.getsize(vault) > 0, f"guest: the vault file is in its data folder ({vault})")
        before = os.path.getmtime(vault) if os.path.isfile(vault) else 0
        guest_window.close()
        guest_window = contextlib.ExitStack()
        windows.callback(guest_window.close)
        again = Person("guest", guest_window.enter_context(window_session(BINARY, guest_home, os.path.join(SHOTS, "guest-window.log"))), SHOTS)
        again.step_no = guest.step_no
        again.sign_in()
        check(os.path.getmtime(vault) >= before, "guest: the same vault file is used after the restart")
        again.open_den(DEN)
        again.expect(message("Welcome in, from the desktop."), "after the restart the room's history decrypts", 270)
        again.expect(message("Second round from the host."), "after the restart the later messages decrypt too", 120)
        again.shot("restarted-history")
        again.send("Back after a restart.")
        host.open_den(DEN)  # the host last looked at the private conversation
        host.expect(message("Back after a restart."), "the restarted program's message reaches the host", 135)
        host.shot("after-restart")
        timings["restarted"] = time.time() - started
        # Last, since a new bot rotates the room keys: the Den's JSON files through the dialog.
        den_files = os.path.join(saves, "den-files")
        os.makedirs(den_files)
        host.save_den_files(DEN, den_files)
    print("timings (s): " + ", ".join(f"{k} {v:.0f}" for k, v in timings.items()), flush=True)
    for person in (host, guest, again):
        for step, seconds in person.timings.items():
            print(f"step time: {person.name}: {step}: {seconds:.2f} s", flush=True)


with service_double(DEV_DIR, SOURCE_DIR):
    with tempfile.TemporaryDirectory() as host_home, tempfile.TemporaryDirectory() as guest_home, \
            tempfile.TemporaryDirectory() as saves:
        try:
            journey(host_home, guest_home, saves)
        except StepFailed:
            pass  # already recorded as a failed check, with a screenshot
exit_with_checks()
