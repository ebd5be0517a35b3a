// fake_provider_server [SCRIPT.json] [--record FILE]
// Prints the port it listens on (127.0.0.1), serves the scripted answers and
// ends when its standard input closes, writing the requests it saw to FILE as
// JSON lines. The script (also from $FAKE_PROVIDER_SCRIPT) is
//   {"answers": [ANSWER, …], "always": ANSWER}
// with ANSWER = {"status", "body" (JSON, or a string sent as it is),
// "contentType", "headers": {name: value}, "delayMs"}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fake_provider.h"

using vonu::Json;
using vonu::fakes::FakeAnswer;

namespace {

FakeAnswer answer_from(const Json& spec) {
    FakeAnswer answer;
    answer.status = spec.value("status", 200);
    if (spec.contains("body")) {
        const Json& body = spec["body"];
        answer.body = body.is_string() ? body.get<std::string>() : body.dump();
    }
    answer.content_type = spec.value("contentType", std::string("application/json"));
    if (spec.contains("headers") && spec["headers"].is_object()) {
        for (const auto& [name, value] : spec["headers"].items()) answer.headers.emplace_back(name, value.get<std::string>());
    }
    answer.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script_path;
    std::string record_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--record" && i + 1 < argc) {
            record_path = argv[++i];
        } else {
            script_path = arg;
        }
    }
    if (script_path.empty()) {
        if (const char* env = std::getenv("FAKE_PROVIDER_SCRIPT"); env && *env) script_path = env;
    }
    try {
        vonu::fakes::FakeProviderServer server;
        if (!script_path.empty()) {
            std::ifstream in(script_path);
            std::stringstream text;
            text << in.rdbuf();
            const Json script = Json::parse(text.str());
            if (script.contains("answers")) {
                for (const Json& spec : script["answers"]) server.answer_next(answer_from(spec));
            }
            if (script.contains("always")) server.answer_always(answer_from(script["always"]));
        }
        std::cout << server.port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        if (!record_path.empty()) {
            std::ofstream out(record_path);
            for (const auto& request : server.requests()) {
                Json headers = Json::object();
                for (const auto& [name, value] : request.headers) headers[name] = value;
                out << Json{{"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}}.dump()
                    << "\n";
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "fake_provider_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
