#!/usr/bin/env python3
"""The remote page in a real browser: Debian's Chromium driven by python3-selenium, against the
program itself run without a window on the sound server that PULSE_SERVER names.

Logs in, adds an event due seconds ahead and sees it fire into the page's history without a
reload, sees a pause made elsewhere arrive live, keeps the editor's checks, saves holidays and
asks what plays on a day, and sees the page say that the connection is lost when the program
ends and come back by itself when it starts again.

  page_test.py --program build/sonarelle [--pictures DIR]

With --pictures, the desktop (1280x800) and phone (360x740) pictures are written to DIR as
remote-page-desktop.png and remote-page-phone.png (docs/pictures holds the README's).
Exits with 77 (skipped) when Chromium, its driver or Selenium is missing.
"""

import argparse
import datetime
import os
import shutil
import sys
import tempfile
import time
import unittest

from remote_program import PASSWORD, Program, wait_for, write_tone

SKIPPED = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None

ARGS = None

# How Chromium writes a date and a time of day in each locale the tests use.
LOCALES = {
    "en-GB": (lambda d: d.strftime("%d/%m/%Y"), lambda t: t.strftime("%H:%M:%S")),
    "de-DE": (lambda d: d.strftime("%d.%m.%Y"), lambda t: t.strftime("%H:%M:%S")),
    "en-US": (lambda d: f"{d.month}/{d.day}/{d.year}",
              lambda t: f"{t.hour % 12 or 12}:{t:%M:%S} {'AM' if t.hour < 12 else 'PM'}"),
}
# The locale the page is read in, unless a test says otherwise.
LOCALE = "en-GB"


def wall_time(iso):
    """The wall time an API value writes, "2026-12-14T08:00:00.250+01:00" or "08:00:00"."""
    if len(iso) == 8:
        return datetime.datetime.combine(datetime.date(1970, 1, 1), datetime.time.fromisoformat(iso))
    return datetime.datetime.fromisoformat(iso[:19])


def date_text(value, locale=LOCALE):
    return LOCALES[locale][0](value)


def time_text(value, locale=LOCALE):
    return LOCALES[locale][1](value)


def when_text(value, locale=LOCALE):
    return date_text(value, locale) + " " + time_text(value, locale)


def plain(text):
    # Chromium puts a narrow no-break space before AM and PM.
    return text.replace("\u202f", " ").replace("\u00a0", " ")


def missing_browser():
    if webdriver is None:
        return "python3-selenium is not installed (apt-get install python3-selenium)"
    for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} is missing (apt-get install {package})"
    return ""


def until(check, timeout, what):
    # An element the page replaced while it was read counts as not yet.
    return wait_for(check, timeout, what, passing=(StaleElementReferenceException,))


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="sonarelle-page-")
        cls.program = Program(ARGS.program, cls.home)
        cls.tone = cls.program.tone
        cls.program.start()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--lang=en-GB", "--user-data-dir=" + os.path.join(cls.home, "chromium")):
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"intl.accept_languages": LOCALE})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(DRIVER), options=options)
        # Debian's Chromium carries only its en-US interface, so neither --lang nor LANG moves
        # the page's regional format off en-US: the DevTools locale does.
        cls.read_in(LOCALE)
        cls.browser.set_window_size(1280, 900)

    @classmethod
    def read_in(cls, locale):
        cls.browser.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": locale})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.quit()
        finally:
            cls.program.stop()
            shutil.rmtree(cls.home, ignore_errors=True)

    def tearDown(self):
        # A script error on the page is a failure of whichever test made it.
        errors = [entry["message"] for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE" and entry.get("source") != "network"]
        self.assertEqual(errors, [], "the page's script failed")

    # ---- reading the page ----

    def by_id(self, name):
        return self.browser.find_element(By.ID, name)

    def visible(self, name):
        return self.by_id(name).is_displayed()

    def text(self, name):
        return self.by_id(name).text

    def rows(self, table):
        return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in self.by_id(table).find_elements(By.CSS_SELECTOR, "tbody tr")]

    def error_beside(self, field):
        return self.browser.find_element(By.CSS_SELECTOR, f'#editor [data-error="{field}"]').text

    def set_value(self, element, value):
        self.browser.execute_script(
            "arguments[0].value = arguments[1];"
            "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));", element, value)

    def schedule_state(self):
        return self.text("schedule-state")

    # ---- doing ----

    def open_page(self):
        self.browser.delete_all_cookies()
        self.browser.get(self.program.url + "/")
        until(lambda: self.visible("login-view") or self.visible("app-view"), 20,
                 "the page to show the login or the schedule")

    def log_in(self):
        self.open_page()
        if self.visible("app-view"):
            return
        field = self.by_id("login-password")
        field.clear()
        field.send_keys(PASSWORD)
        self.by_id("login-submit").click()
        until(lambda: self.visible("app-view") and self.schedule_state() in ("Running", "Paused"),
                 20, "the schedule after logging in")

    def set_paused(self, paused):
        self.program.api("POST", "/api/pause" if paused else "/api/run")
        expected = "Paused" if paused else "Running"
        until(lambda: self.schedule_state() == expected, 10, "the page to show " + expected)

    def fill_editor(self, name="", time_text="", days=(), file="", volume="0", start="0",
                    stop="0", fade_in="0", fade_out="0"):
        for field, value in (("ed-name", name), ("ed-time", time_text), ("ed-file", file),
                             ("ed-volume", volume), ("ed-start", start), ("ed-stop", stop),
                             ("ed-fade-in", fade_in), ("ed-fade-out", fade_out)):
            self.set_value(self.by_id(field), value)
        for box in self.browser.find_elements(By.CSS_SELECTOR, '#editor input[name="day"]'):
            if box.is_selected() != (box.get_attribute("value") in days):
                box.click()

    # ---- the tests ----

    def test_login_refuses_a_wrong_password_and_takes_the_right_one(self):
        self.open_page()
        self.assertTrue(self.visible("login-view"))
        self.assertFalse(self.visible("app-view"))
        field = self.by_id("login-password")
        self.assertEqual(self.browser.switch_to.active_element, field, "the password field has focus")
        field.send_keys("not the password")
        self.by_id("login-submit").click()
        until(lambda: self.text("login-error") == "Wrong password.", 15,
                 "the page to say the password is wrong")
        self.assertFalse(self.visible("app-view"))
        self.log_in()
        until(lambda: len(self.text("clock-time")) == 8 and self.text("clock-time") != "--:--:--",
                 10, "the clock")
        until(lambda: self.text("output-state") != "", 10, "the output's state")
        # In time order, whatever other tests added.
        timetable = [(r[0], r[1], r[2]) for r in self.rows("events") if r[1] in ("Morning bell", "Lunch")]
        self.assertEqual(timetable, [("08:00:00", "Morning bell", "Mon–Fri"), ("12:45:00", "Lunch", "Mon–Fri")])
        # The cookie is the session's own: the page reads it back after a reload.
        self.browser.refresh()
        until(lambda: self.visible("app-view"), 15, "the page to stay logged in after a reload")
        self.by_id("logout").click()
        until(lambda: self.visible("login-view"), 10, "the login after logging out")
        self.browser.refresh()
        until(lambda: self.visible("login-view"), 15, "the login after a reload once logged out")

    def test_editor_refuses_what_the_window_refuses(self):
        self.log_in()
        self.set_paused(False)
        self.assertFalse(self.by_id("event-add").is_enabled(), "adding while the schedule runs")
        self.assertTrue(self.visible("events-note"))
        self.set_paused(True)
        before = self.program.api("GET", "/api/events")
        good = dict(name="Check", time_text="09:30:00", days=("Mon",), file=self.tone)
        cases = [
            ({"time_text": "9:30"}, "time", "HH:MM:SS"),
            ({"time_text": "24:00:00"}, "time", "HH:MM:SS"),
            ({"time_text": "12:60:00"}, "time", "HH:MM:SS"),
            ({"days": ()}, "days", "No day of the week is ticked."),
            ({"file": "  "}, "file", "No audio file is chosen."),
            ({"volume": "-61"}, "volume_db", "from −60 to 0"),
            ({"volume": "3"}, "volume_db", "from −60 to 0"),
            ({"volume": "-2.5"}, "volume_db", "from −60 to 0"),
            ({"start": "-1"}, "start_ms", "0 or more"),
            ({"start": "5000", "stop": "5000"}, "stop_ms", "at or past the stop"),
            ({"start": "6000", "stop": "5000"}, "stop_ms", "at or past the stop"),
            ({"stop": "1000", "fade_in": "600", "fade_out": "600"}, "fade_out_ms", "fades are longer"),
        ]
        for change, field, message in cases:
            with self.subTest(change=change):
                self.by_id("event-add").click()
                self.fill_editor(**dict(good, **change))
                self.by_id("editor-save").click()
                until(lambda: message in self.error_beside(field), 5,
                         f"'{message}' beside {field}")
                self.assertTrue(self.visible("editor"), "the editor stays open")
                self.by_id("editor-cancel").click()
        # A stop of 0 is the end of the file: a start anywhere is fine then.
        self.by_id("event-add").click()
        self.fill_editor(**dict(good, start="5000", stop="0", fade_in="100", fade_out="100"))
        # The schedule run from elsewhere while the editor is open: the server's own sentence.
        self.program.api("POST", "/api/run")
        until(lambda: self.schedule_state() == "Running", 10, "the run from elsewhere")
        self.by_id("editor-save").click()
        until(lambda: "Pause the schedule to edit events" in
                 self.browser.find_element(By.CSS_SELECTOR, '#editor [data-error=""]').text,
                 10, "the server's refusal under the editor")
        self.assertEqual(self.program.api("GET", "/api/events"), before, "nothing was added")
        self.set_paused(True)
        self.by_id("editor-save").click()
        until(lambda: not self.visible("editor"), 10, "the editor to close once saved")
        added = [e for e in self.program.api("GET", "/api/events") if e["name"] == "Check"]
        self.assertEqual(len(added), 1)
        self.assertEqual({k: added[0][k] for k in ("time", "days", "file", "start_ms", "stop_ms", "fade_in_ms")},
                         {"time": "09:30:00", "days": ["Mon"], "file": self.tone, "start_ms": 5000,
                          "stop_ms": 0, "fade_in_ms": 100})
        # Deleted through the page, asked to confirm first.
        # The table is drawn again on every live change: found and clicked in one step, again
        # when the row was replaced in between.
        def click_delete():
            self.by_id("events").find_element(
                By.CSS_SELECTOR, 'button[aria-label="Delete Check"]').click()
            return True
        until(click_delete, 10, "the row's Delete button to take the click")
        self.browser.switch_to.alert.accept()
        until(lambda: all(r[1] != "Check" for r in self.rows("events")), 10, "the row to go")
        self.assertEqual(self.program.api("GET", "/api/events"), before)
        self.set_paused(False)

    def test_pause_and_run_from_elsewhere_arrive_live(self):
        self.log_in()
        self.set_paused(False)
        self.browser.execute_script("window.notReloaded = true;")
        for paused in (True, False, True, False):
            self.program.api("POST", "/api/pause" if paused else "/api/run")
            until(lambda: self.schedule_state() == ("Paused" if paused else "Running"), 5,
                     "the page to show the state set elsewhere")
            self.assertEqual(self.by_id("run").is_enabled(), paused)
            self.assertEqual(self.by_id("pause").is_enabled(), not paused)
            self.assertEqual(self.by_id("event-add").is_enabled(), paused)
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true;"),
                        "the page was reloaded")

    def test_event_added_in_the_page_fires_into_its_history(self):
        self.log_in()
        self.by_id("pause").click()
        until(lambda: self.schedule_state() == "Paused", 10, "the pause clicked in the page")
        self.by_id("event-add").click()
        self.assertEqual(self.browser.switch_to.active_element, self.by_id("ed-name"))
        due = datetime.datetime.now().replace(microsecond=0) + datetime.timedelta(seconds=12)
        days = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
        self.fill_editor(name="Web bell", time_text=due.strftime("%H:%M:%S"), days=days,
                         file=self.tone, volume="-3")
        self.by_id("editor-save").click()
        until(lambda: any(r[1] == "Web bell" for r in self.rows("events")), 10,
                 "the new event in the timetable")
        self.by_id("run").click()
        until(lambda: self.schedule_state() == "Running", 10, "the run clicked in the page")
        self.assertLess(datetime.datetime.now(), due, "the run came after the event was due")
        until(lambda: any(item.text.endswith("Web bell") for item in
                             self.by_id("next").find_elements(By.TAG_NAME, "li")),
                 5, "the event among the next firings")
        self.browser.execute_script("window.notReloaded = true;")

        # Its own firing: a row "missed" yesterday (the timetable as it is now asked for it
        # then too) is another matter.
        def fired():
            return [r for r in self.rows("history") if r[2] == "Web bell" and r[3] != "missed"]

        rows = until(fired, (due - datetime.datetime.now()).total_seconds() + 20,
                        "the firing in the page's history")
        self.assertEqual(len(rows), 1, rows)
        self.assertIn(rows[0][3], ("played", "late"), rows)
        self.assertEqual(rows[0][0], when_text(due))
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true;"),
                        "the history came by a reload")
        self.assertEqual(self.program.api("GET", "/api/history?limit=1")[0]["event"], "Web bell")

        if ARGS.pictures:
            self.take_pictures()

        # A played line is no failure; yesterday's firing of the new event, which left no line,
        # shows as missed among them, as History shows it.
        self.by_id("failures-only").click()
        until(lambda: not fired(), 10, "the played line to leave the failures")
        yesterday = when_text(due - datetime.timedelta(days=1))
        until(lambda: [r for r in self.rows("history")
                       if r[2] == "Web bell" and r[3] == "missed" and r[0] == yesterday],
              10, "yesterday's firing shown as missed")
        self.by_id("failures-only").click()
        until(fired, 10, "the played line to come back")

    def test_play_now_and_stop_from_the_page(self):
        self.log_in()
        # A long sound, so that what stops it is the page and not its end.
        long_tone = os.path.join(self.home, "long.wav")
        write_tone(long_tone, seconds=60, rate=8000)
        self.set_paused(True)
        lunch = [e for e in self.program.api("GET", "/api/events") if e["name"] == "Lunch"][0]
        self.program.api("PUT", "/api/events/" + lunch["id"], {"file": long_tone})
        self.set_paused(False)

        def playing():
            return [li.text for li in self.by_id("playing").find_elements(By.TAG_NAME, "li")]

        for stop in ('#playing button[aria-label="Stop Lunch"]', "#stop-all"):
            with self.subTest(stop=stop):
                def click_play():
                    self.browser.find_element(
                        By.CSS_SELECTOR, 'button[aria-label="Play now: Lunch"]').click()
                    return True
                until(click_play, 10, "Play now to take the click")
                until(lambda: any("Lunch" in item for item in playing()), 15, "Lunch playing")
                self.assertFalse(self.visible("playing-none"))
                started = time.monotonic()
                def click_stop():
                    self.browser.find_element(By.CSS_SELECTOR, stop).click()
                    return True
                until(click_stop, 10, "Stop to take the click")
                until(lambda: not playing(), 15, "Lunch stopped")
                self.assertLess(time.monotonic() - started, 30, "it stopped by its end")
                self.assertTrue(self.visible("playing-none"))
                self.assertEqual(self.program.api("GET", "/api/status")["playing"], [])
        self.set_paused(True)
        self.program.api("PUT", "/api/events/" + lunch["id"], {"file": self.tone})
        self.set_paused(False)

    def test_holidays_saved_and_what_plays_on_a_day(self):
        self.log_in()
        self.by_id("holiday-add").click()
        row = self.by_id("holidays").find_elements(By.TAG_NAME, "li")[-1]
        first, last, name = row.find_elements(By.TAG_NAME, "input")
        self.set_value(first, "2031-02-17")
        self.set_value(last, "2031-02-21")
        name.send_keys("Winter break")
        self.by_id("holidays-save").click()
        until(lambda: self.text("holidays-saved") == "Holidays saved.", 10, "the holidays saved")
        saved = self.program.api("GET", "/api/holidays")
        self.assertIn({"first": "2031-02-17", "last": "2031-02-21", "name": "Winter break"}, saved)
        # A holiday ending before it begins never leaves the page.
        self.by_id("holiday-add").click()
        row = self.by_id("holidays").find_elements(By.TAG_NAME, "li")[-1]
        first, last, name = row.find_elements(By.TAG_NAME, "input")
        self.set_value(first, "2031-03-10")
        self.set_value(last, "2031-03-01")
        self.by_id("holidays-save").click()
        until(lambda: "cannot end before it begins" in
                 self.browser.find_element(By.CSS_SELECTOR, '[data-error="holidays"]').text, 5,
                 "the reversed holiday refused")
        self.assertEqual(self.program.api("GET", "/api/holidays"), saved)
        row.find_element(By.TAG_NAME, "button").click()

        for day, plays in (("2031-02-10", True), ("2031-02-18", False), ("2031-02-16", False)):
            with self.subTest(day=day):
                self.set_value(self.by_id("day-date"), day)
                self.by_id("day-ask").click()
                shown = date_text(datetime.date.fromisoformat(day))
                until(lambda: shown in self.text("day-answer"), 10, "the answer for " + day)
                answer = self.text("day-answer")
                self.assertEqual("08:00:00" in answer and "Morning bell" in answer, plays, answer)
                self.assertEqual("Winter break" in answer, day == "2031-02-18", answer)

    def test_times_and_dates_follow_the_readers_region(self):
        self.log_in()
        self.set_paused(False)
        # A firing of its own in the history, seconds ahead.
        self.set_paused(True)
        due = datetime.datetime.now().replace(microsecond=0) + datetime.timedelta(seconds=5)
        self.program.api("POST", "/api/events", {
            "name": "Region bell", "time": due.strftime("%H:%M:%S"), "file": self.tone,
            "days": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]})
        self.set_paused(False)
        line = until(lambda: [l for l in self.program.api("GET", "/api/history?limit=5")
                              if l.get("event") == "Region bell" and l.get("heard")], 30,
                     "the firing in the history")[0]
        heard_iso = line["heard"]
        first_iso = line.get("due") or heard_iso

        def cells(row_filter, table="history"):
            return [[(plain(td.text), td.get_attribute("title")) for td in row.find_elements(By.TAG_NAME, "td")]
                    for row in self.by_id(table).find_elements(By.CSS_SELECTOR, "tbody tr")
                    if row_filter([td.text for td in row.find_elements(By.TAG_NAME, "td")])]

        # A site's leader lists its buildings; this program leads none, so the page is given
        # the list a leader sends, its contact written with the building's own offset.
        seen_iso = "2026-12-13T19:56:50+01:00"
        fake = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            const realFetch = window.fetch;
            window.fetch = (path, init) => path === '/api/buildings'
              ? Promise.resolve(new Response(JSON.stringify([{name: 'North', state: 'ok',
                  last_seen: '%s', clock_synchronized: true, paused: false, failures_today: 0}]),
                  {status: 200, headers: {'Content-Type': 'application/json'}}))
              : realFetch(path, init);""" % seen_iso})["identifier"]
        try:
            for locale in ("de-DE", "en-US"):
                with self.subTest(locale=locale):
                    self.read_in(locale)
                    self.browser.refresh()
                    until(lambda: any(r[1] == "Morning bell" for r in self.rows("events")), 15,
                          "the page in " + locale)
                    # The timetable's time, the program's own value kept in the tooltip.
                    self.assertIn((time_text(wall_time("08:00:00"), locale), "08:00:00"),
                                  [row[0] for row in cells(lambda r: r[1] == "Morning bell", "events")])
                    # The clock, its date and time as the program's clock has them.
                    now = wall_time(self.program.api("GET", "/api/status")["now"])
                    near = {time_text(now + datetime.timedelta(seconds=s), locale) for s in range(-1, 4)}
                    self.assertIn(plain(self.text("clock-time")), near)
                    self.assertTrue(self.text("clock-date").endswith(date_text(now, locale)),
                                    self.text("clock-date"))
                    # The history: date and time where it was due, time alone where heard.
                    row = until(lambda: cells(lambda r: r[2] == "Region bell" and r[1] != ""), 10,
                                "the firing's line in the page's history")[0]
                    heard = time_text(wall_time(heard_iso), locale)
                    self.assertEqual(row[0], (when_text(wall_time(first_iso), locale), first_iso))
                    self.assertTrue(row[1][0].startswith(heard), row[1])
                    self.assertEqual(row[1][1], heard_iso)
                    # The next firings, the day asked for.
                    due_iso = self.program.api("GET", "/api/status")["next"][0]["due"]
                    first_next = self.by_id("next").find_element(By.CSS_SELECTOR, "li .when")
                    self.assertTrue(plain(first_next.text).endswith(time_text(wall_time(due_iso), locale)),
                                    first_next.text)
                    self.assertEqual(first_next.get_attribute("title"), due_iso)
                    self.set_value(self.by_id("day-date"), "2031-02-10")
                    self.by_id("day-ask").click()
                    shown = date_text(datetime.date(2031, 2, 10), locale)
                    until(lambda: self.text("day-answer").split("\n")[0].endswith(shown), 10,
                          "the day's date in " + locale)
                    self.assertIn(time_text(wall_time("08:00:00"), locale), plain(self.text("day-answer")))
                    building = until(lambda: cells(lambda r: r[0] == "North", "buildings"), 10,
                                     "the building's row")[0]
                    self.assertEqual(building[2], (when_text(wall_time(seen_iso), locale), seen_iso))
        finally:
            self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": fake})
            self.read_in(LOCALE)
            self.browser.refresh()
            self.set_paused(True)
            for event in self.program.api("GET", "/api/events"):
                if event["name"] == "Region bell":
                    self.program.api("DELETE", "/api/events/" + event["id"])
            self.set_paused(False)

    def test_every_control_is_labelled_and_reached_by_the_keyboard(self):
        self.log_in()
        self.set_paused(True)
        self.by_id("event-add").click()
        self.by_id("holiday-add").click()
        unlabelled = self.browser.execute_script("""
            return [...document.querySelectorAll('input, button, select, textarea')]
              .filter((c) => c.offsetParent !== null)
              .filter((c) => !(c.labels && c.labels.length) && !c.getAttribute('aria-label') &&
                             !(c.tagName === 'BUTTON' && c.textContent.trim()))
              .map((c) => c.outerHTML);""")
        self.assertEqual(unlabelled, [])
        # Tab from the top of a fresh page: the commands are reached, each showing where the
        # focus is.
        self.browser.refresh()
        until(lambda: any(r[1] == "Morning bell" for r in self.rows("events")), 15, "the page again")
        body = self.browser.find_element(By.TAG_NAME, "body")
        reached = set()
        for _ in range(200):
            body.send_keys("\ue004")  # Tab
            focused = self.browser.switch_to.active_element
            if focused.tag_name == "body":
                break  # past the last control
            name = focused.get_attribute("id") or focused.get_attribute("aria-label")
            reached.add(name)
            self.assertNotEqual(focused.value_of_css_property("outline-style"), "none",
                                f"no focus ring on {focused.get_attribute('outerHTML')[:120]}")
        for control in ("logout", "run", "stop-all", "event-add", "failures-only",
                        "holiday-add", "holidays-save", "day-date", "day-ask", "Edit Morning bell"):
            self.assertIn(control, reached)
        self.set_paused(False)

    def test_fits_a_phone(self):
        self.log_in()
        try:
            for width, height, mobile in ((360, 740, True), (1280, 800, False)):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
                wide = self.browser.execute_script(
                    "return document.documentElement.scrollWidth;")
                self.assertLessEqual(wide, width, f"the page scrolls sideways at {width} px")
        finally:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_connection_lost_is_told_and_the_page_comes_back(self):
        self.log_in()
        try:
            self.program.stop()
            until(lambda: self.visible("connection") and
                     self.text("connection") == "Connection lost: trying again…", 10,
                     "the page to say the connection is lost")
        finally:
            self.program.start()
        # Back by itself: the banner goes, and the page shows the schedule or asks to log in
        # again when the program forgot the session.
        until(lambda: not self.visible("connection") and
                 (self.visible("app-view") or self.visible("login-view")), 30,
                 "the page to come back by itself")
        if self.visible("login-view"):
            self.log_in()
        until(lambda: any(r[1] == "Morning bell" for r in self.rows("events")), 10,
                 "the timetable read again")

    def take_pictures(self):
        os.makedirs(ARGS.pictures, exist_ok=True)
        for name, width, height, mobile in (("desktop", 1280, 800, False), ("phone", 360, 740, True)):
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
            self.browser.execute_script("window.scrollTo(0, 0); document.activeElement.blur();")
            time.sleep(0.5)
            self.browser.save_screenshot(os.path.join(ARGS.pictures, f"remote-page-{name}.png"))
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--pictures", default="")
    ARGS, rest = parser.parse_known_args()
    missing = missing_browser()
    if missing:
        print("SKIPPED: " + missing)
        return SKIPPED
    if not os.environ.get("PULSE_SERVER"):
        print("page_test: PULSE_SERVER is not set: start a private sound server first "
              "(source scripts/lib/pulse.sh; pulse_start_null_sink)", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
