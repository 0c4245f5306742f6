/*
 * Runs script in a web page from a test thread: the call is started on the main thread, and its
 * completion callback hands the outcome back through a promise that the calling thread waits on.
 * wait_for_page polls through run_in_page, and run_scenario sets up the two threads this needs.
 */
#include "support/shell/page_runner.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shell/main_thread.h"

namespace vd::test {

namespace {

using shell::call_on_main;

// JSON.stringify drops a key whose value is undefined, so a body that returns nothing is reported
// as null. The inner async function keeps the body's own return inside the try.
constexpr std::string_view kWrapper = R"JS(
  try {
    const value = await (async () => { %BODY% })();
    return JSON.stringify({ value: value === undefined ? null : value });
  } catch (reason) {
    return JSON.stringify({ rejected: typeof reason === 'string' ? reason : String(reason) });
  }
)JS";

// Owns the promise passed as `data` and frees it on both paths, even when the waiting side has
// already given up.
void finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::promise<std::string>> answer(static_cast<std::promise<std::string>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    answer->set_value(std::string("script failed: ") + (error != nullptr ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_string(value);
  answer->set_value(text);
  g_free(text);
  g_object_unref(value);
}

}  // namespace

std::string run_in_page(shell::Shell& shell, std::string_view label, std::string_view body) {
  std::string script(kWrapper);
  script.replace(script.find("%BODY%"), 6, body);
  auto* answer = new std::promise<std::string>();
  auto result = answer->get_future();
  const bool started = call_on_main([&] {
    auto* window = shell.window(label);
    if (window == nullptr) {
      return false;
    }
    webkit_web_view_call_async_javascript_function(window->web_view(), script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, finished, answer);
    return true;
  });
  // finished() will not run in this case, so the promise has to be freed here.
  if (!started) {
    delete answer;
    return "no window";
  }
  // On a timeout the promise is left alone, because finished() still owns it and may yet set it.
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return "page did not answer";
  }
  return result.get();
}

void wait_for_page(shell::Shell& shell, std::string_view label, std::string_view condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Boolean() turns a truthy result such as 3 into true, which the exact text comparison below
  // relies on.
  const std::string body = "return Boolean(" + std::string(condition) + ");";
  while (run_in_page(shell, label, body) != R"({"value":true})") {
    // A failed ASSERT_LT leaves only this function; the scenario that called it carries on.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "page never showed " << condition;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void run_scenario(shell::Shell& shell, const std::function<void(shell::Shell&)>& scenario) {
  std::thread driver;
  shell.set_setup_hook([&](shell::Shell& running) {
    driver = std::thread([&] {
      scenario(running);
      running.exit(0);
    });
  });
  const auto status = shell.run();
  driver.join();
  ASSERT_TRUE(status.has_value()) << status.error();
}

}  // namespace vd::test
