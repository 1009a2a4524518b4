#!/usr/bin/env python3
"""The API's description (src/remote/page/openapi.json) against the program that serves it.

The file must be OpenAPI 3.1 whose references all resolve, list exactly the routes the program
offers, and describe what the program answers: each route is asked for real, over HTTP with
Basic, and the status and the JSON that come back must be among the responses and match the
schemas the file gives for them. What the file does not list is not answered.

  openapi_test.py --program build/sonarelle --description src/remote/page/openapi.json
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import unittest

from remote_program import PASSWORD, Program

ARGS = None

# Every route the program answers.
ROUTES = {
    ("get", "/"), ("get", "/app.js"), ("get", "/style.css"), ("get", "/api/openapi.json"),
    ("get", "/health"), ("get", "/metrics"),
    ("post", "/api/login"), ("post", "/api/logout"),
    ("get", "/api/status"), ("get", "/api/live"),
    ("get", "/api/events"), ("post", "/api/events"),
    ("put", "/api/events/{id}"), ("delete", "/api/events/{id}"),
    ("post", "/api/events/{id}/play"), ("post", "/api/events/{id}/stop"),
    ("post", "/api/run"), ("post", "/api/pause"), ("post", "/api/stop-all"),
    ("get", "/api/history"), ("get", "/api/missed"),
    ("get", "/api/holidays"), ("put", "/api/holidays"), ("get", "/api/day-types"),
    ("get", "/api/day/{date}"),
    ("get", "/api/outputs"), ("get", "/api/buildings"),
}
METHODS = ("get", "put", "post", "delete", "patch", "head", "options", "trace")


class Schemas:
    """Just enough of JSON Schema 2020-12 for what the description uses."""

    def __init__(self, document):
        self.document = document

    def resolve(self, ref):
        if not ref.startswith("#/"):
            raise AssertionError("a reference outside the file: " + ref)
        node = self.document
        for part in ref[2:].split("/"):
            if not isinstance(node, dict) or part not in node:
                raise AssertionError("a reference that resolves to nothing: " + ref)
            node = node[part]
        return node

    def problems(self, value, schema, where="$"):
        if "$ref" in schema:
            return self.problems(value, self.resolve(schema["$ref"]), where)
        if "oneOf" in schema:
            matching = [s for s in schema["oneOf"] if not self.problems(value, s, where)]
            return [] if len(matching) == 1 else [f"{where}: matches {len(matching)} of oneOf"]
        found = []
        kinds = schema.get("type")
        if kinds is not None:
            kinds = kinds if isinstance(kinds, list) else [kinds]
            if not any(self.is_kind(value, kind) for kind in kinds):
                return [f"{where}: {json.dumps(value)[:80]} is not {'/'.join(kinds)}"]
        if "const" in schema and value != schema["const"]:
            found.append(f"{where}: {value!r} is not {schema['const']!r}")
        if "enum" in schema and value not in schema["enum"]:
            found.append(f"{where}: {value!r} is not one of {schema['enum']}")
        if isinstance(value, str) and "pattern" in schema and not re.search(schema["pattern"], value):
            found.append(f"{where}: {value!r} does not match {schema['pattern']}")
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            if "minimum" in schema and value < schema["minimum"]:
                found.append(f"{where}: {value} < {schema['minimum']}")
            if "maximum" in schema and value > schema["maximum"]:
                found.append(f"{where}: {value} > {schema['maximum']}")
        if isinstance(value, dict):
            for name in schema.get("required", []):
                if name not in value:
                    found.append(f"{where}: {name} is missing")
            properties = schema.get("properties", {})
            for name, item in value.items():
                if name in properties:
                    found += self.problems(item, properties[name], f"{where}.{name}")
                elif schema.get("additionalProperties") is False:
                    found.append(f"{where}: {name} is not described")
        if isinstance(value, list):
            if "maxItems" in schema and len(value) > schema["maxItems"]:
                found.append(f"{where}: more than {schema['maxItems']} items")
            for i, item in enumerate(value):
                found += self.problems(item, schema.get("items", {}), f"{where}[{i}]")
        return found

    @staticmethod
    def is_kind(value, kind):
        return {
            "object": isinstance(value, dict), "array": isinstance(value, list),
            "string": isinstance(value, str), "boolean": isinstance(value, bool),
            "null": value is None,
            "integer": isinstance(value, int) and not isinstance(value, bool),
            "number": isinstance(value, (int, float)) and not isinstance(value, bool),
        }[kind]


def references(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "$ref":
                yield value
            else:
                yield from references(value)
    elif isinstance(node, list):
        for value in node:
            yield from references(value)


class DescriptionTest(unittest.TestCase):
    """The file alone."""

    @classmethod
    def setUpClass(cls):
        with open(ARGS.description, encoding="utf-8") as text:
            cls.document = json.load(text)
        cls.schemas = Schemas(cls.document)

    def operations(self):
        for path, item in self.document["paths"].items():
            for method in METHODS:
                if method in item:
                    yield method, path, item, item[method]

    def test_is_openapi_3_1_with_every_reference_resolved(self):
        self.assertRegex(self.document["openapi"], r"^3\.1\.\d+$")
        for key in ("title", "version"):
            self.assertIn(key, self.document["info"])
        refs = set(references(self.document))
        self.assertTrue(refs)
        for ref in refs:
            self.schemas.resolve(ref)
        # And nothing described is left unused.
        for kind in ("schemas", "responses"):
            for name in self.document["components"][kind]:
                self.assertIn(f"#/components/{kind}/{name}", refs, "unused: " + name)

    def test_lists_exactly_the_routes_of_the_program(self):
        described = {(method, path) for method, path, _, _ in self.operations()}
        self.assertEqual(described - ROUTES, set(), "described but not offered")
        self.assertEqual(ROUTES - described, set(), "offered but not described")

    def test_every_operation_is_complete(self):
        ids = []
        schemes = set(self.document["components"]["securitySchemes"])
        self.assertEqual({next(iter(r)) for r in self.document["security"]}, schemes)
        for method, path, item, operation in self.operations():
            with self.subTest(route=f"{method.upper()} {path}"):
                ids.append(operation["operationId"])
                self.assertTrue(operation.get("summary"))
                self.assertTrue(operation["responses"])
                named = {p["name"] for p in item.get("parameters", []) + operation.get("parameters", [])
                         if p["in"] == "path"}
                self.assertEqual(named, set(re.findall(r"{(\w+)}", path)))
                public = path in ("/", "/app.js", "/style.css", "/health", "/api/login")
                self.assertEqual(operation.get("security") == [], public,
                                 "only the page, /health and the login need no credentials")
                if not public:
                    self.assertIn("401", operation["responses"])
                if method != "get":
                    for status in ("403", "413"):
                        self.assertIn(status, operation["responses"])
        self.assertEqual(len(ids), len(set(ids)), "operationIds repeat")


class ProgramTest(unittest.TestCase):
    """The file against the program's answers."""

    @classmethod
    def setUpClass(cls):
        with open(ARGS.description, encoding="utf-8") as text:
            cls.raw = text.read().encode()
        cls.document = json.loads(cls.raw)
        cls.schemas = Schemas(cls.document)
        cls.home = tempfile.mkdtemp(prefix="sonarelle-openapi-")
        cls.program = Program(ARGS.program, cls.home)
        # A day type with dates, so that its description is checked against a real answer.
        with open(cls.program.settings, encoding="utf-8") as text:
            settings = text.read()
        with open(cls.program.settings, "w", encoding="utf-8") as out:
            out.write(settings.replace("</Schedule>", '<DayTypes><DayType Name="Exam day">'
                                       '<Dates From="2031-02-24" To="2031-02-25" /></DayType>'
                                       "</DayTypes></Schedule>"))
        cls.program.start()

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def check(self, method, path, template, body=None, auth=True, expect=None):
        """Asks; the status must be described for the route, and its JSON match the schema."""
        status, headers, text = self.program.request(method.upper(), path, body, auth=auth)
        operation = self.document["paths"][template][method]
        responses = operation["responses"]
        self.assertIn(str(status), responses,
                      f"{method.upper()} {path} answered {status}, not described: {text[:200]!r}")
        if expect is not None:
            self.assertEqual(status, expect, f"{method.upper()} {path}: {text[:200]!r}")
        response = responses[str(status)]
        if "$ref" in response:
            response = self.schemas.resolve(response["$ref"])
        content = response.get("content", {})
        if "application/json" in content:
            self.assertIn("application/json", headers.get("Content-Type", ""))
            value = json.loads(text)
            schema = content["application/json"]["schema"]
            self.assertEqual(self.schemas.problems(value, schema), [],
                             f"{method.upper()} {path} answered outside its schema")
            return status, headers, value
        if status in (204,):
            self.assertEqual(text, b"")
        return status, headers, text

    def test_every_route_answers_as_described(self):
        self.check("post", "/api/pause", "/api/pause", expect=204)
        _, headers, added = self.check("post", "/api/events", "/api/events", expect=201, body={
            "name": "Described", "time": "10:15:00", "days": ["Tue", "Thu"],
            "file": self.program.tone, "volume_db": -12, "stop_ms": 800, "fade_out_ms": 100})
        self.assertEqual(headers["Location"], "/api/events/" + added["id"])
        event = "/api/events/" + added["id"]
        _, _, events = self.check("get", "/api/events", "/api/events", expect=200)
        self.assertIn(added, events)
        self.check("put", event, "/api/events/{id}", body={"name": "Renamed"}, expect=200)
        self.check("post", event + "/play", "/api/events/{id}/play", expect=204)
        self.check("post", event + "/stop", "/api/events/{id}/stop", expect=204)
        self.check("post", "/api/stop-all", "/api/stop-all", expect=204)
        self.check("delete", event, "/api/events/{id}", expect=204)
        for method, template in (("put", "/api/events/{id}"), ("delete", "/api/events/{id}"),
                                 ("post", "/api/events/{id}/play"), ("post", "/api/events/{id}/stop")):
            with self.subTest(unknown=f"{method} {template}"):
                self.check(method, template.replace("{id}", added["id"]), template,
                           body={"name": "x"} if method == "put" else None, expect=404)
        self.check("post", "/api/events", "/api/events", body=b"{", expect=400)
        self.check("post", "/api/events", "/api/events", body={"time": "25:00:00"}, expect=400)
        self.check("post", "/api/run", "/api/run", expect=200)
        self.check("post", "/api/events", "/api/events", expect=409, body={
            "time": "10:15:00", "days": ["Tue"], "file": self.program.tone})
        self.check("get", "/api/status", "/api/status", expect=200)
        self.check("get", "/api/history?limit=5&failures=1", "/api/history", expect=200)
        self.check("get", "/api/missed", "/api/missed", expect=200)
        holidays = [{"first": "2031-02-17", "last": "2031-02-21", "name": "Winter break"}]
        _, _, answer = self.check("put", "/api/holidays", "/api/holidays", body=holidays, expect=200)
        self.assertEqual(answer, holidays)
        self.check("put", "/api/holidays", "/api/holidays", expect=400,
                   body=[{"first": "2031-02-30", "last": "2031-03-01", "name": ""}])
        self.check("get", "/api/holidays", "/api/holidays", expect=200)
        _, _, types = self.check("get", "/api/day-types", "/api/day-types", expect=200)
        self.assertEqual(types, [{"name": "Exam day",
                                  "dates": [{"first": "2031-02-24", "last": "2031-02-25"}]}])
        self.check("get", "/api/day/2031-02-18", "/api/day/{date}", expect=200)
        _, _, exam = self.check("get", "/api/day/2031-02-24", "/api/day/{date}", expect=200)
        self.assertEqual(exam["day_type"], "Exam day")
        self.check("get", "/api/day/2031-02-30", "/api/day/{date}", expect=400)
        self.check("get", "/api/outputs", "/api/outputs", expect=200)
        self.check("get", "/health", "/health", auth=False)
        _, headers, text = self.check("get", "/metrics", "/metrics", expect=200)
        self.assertIn(b"sonarelle_firings_total", text)
        self.check("get", "/api/status", "/api/status", auth=False, expect=401)

    def test_page_and_description_are_served_as_they_are(self):
        folder = os.path.dirname(ARGS.description)
        for path, name, kind in (("/", "index.html", "text/html"), ("/app.js", "app.js", "javascript"),
                                 ("/style.css", "style.css", "text/css"),
                                 ("/api/openapi.json", "openapi.json", "application/json")):
            with self.subTest(path=path):
                status, headers, text = self.program.request("GET", path)
                self.assertEqual(status, 200)
                self.assertIn(kind, headers.get("Content-Type", ""))
                with open(os.path.join(folder, name), "rb") as source:
                    self.assertEqual(text, source.read())

    def test_login_sets_the_cookie_the_description_names(self):
        _, headers, _ = self.check("post", "/api/login", "/api/login", auth=False,
                                   body={"password": PASSWORD}, expect=204)
        cookie = self.document["components"]["securitySchemes"]["sessionCookie"]["name"]
        self.assertRegex(headers.get("Set-Cookie", ""), "^" + re.escape(cookie) + "=[^;]+;")
        self.check("post", "/api/logout", "/api/logout", expect=204)

    def test_live_channel_upgrades(self):
        with socket.create_connection(("127.0.0.1", self.program.port), timeout=10) as channel:
            token = base64.b64encode(b"script:" + PASSWORD.encode()).decode()
            channel.sendall((
                "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\nAuthorization: Basic %s\r\n\r\n"
                % (self.program.port, token)).encode())
            answer = channel.recv(4096).decode(errors="replace")
        status = answer.split(" ", 2)[1]
        self.assertIn(status, self.document["paths"]["/api/live"]["get"]["responses"])
        self.assertEqual(status, "101", answer)

    def test_what_is_not_described_is_not_answered(self):
        described = {(m, p) for m, p in ROUTES}
        # The page's own files are served by name too; anything else is not.
        asked = [("GET", "/api/nothing"), ("GET", "/api/events/x/y"), ("GET", "/nothing.html"),
                 ("GET", "/../openapi.json"), ("GET", "/src/remote/page/page.qrc")]
        for path, item in self.document["paths"].items():
            for method in ("get", "put", "post", "delete", "patch"):
                if (method, path) not in described and "{" not in path:
                    asked.append((method.upper(), path))
        for method, path in asked:
            with self.subTest(route=f"{method} {path}"):
                status, _, text = self.program.request(method, path)
                self.assertGreaterEqual(status, 400, f"{method} {path} answered {status}: {text[:200]!r}")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--description", required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.environ.get("PULSE_SERVER"):
        print("openapi_test: PULSE_SERVER is not set: start a private sound server first "
              "(source scripts/lib/pulse.sh; pulse_start_null_sink)", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
