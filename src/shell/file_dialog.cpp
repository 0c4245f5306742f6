/*
 * Shows a native file chooser set up from a page's JSON options and answers the page once the user
 * is done. The call returns as soon as the dialog is shown; the chooser and the responder wait in
 * a heap record passed to the response signal, and on_response answers and releases both. The
 * answer is a path, a list of paths, or null when nothing was accepted.
 */
#include "shell/file_dialog.h"

#include <memory>
#include <string>

namespace vd::shell {

namespace {

// The chooser is a plain pointer that stands for the one reference its constructor returned;
// deleting the record does not release it.
struct OpenDialog {
  GtkFileChooserNative* chooser;
  platform::Responder responder;
};

std::string text_field(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True only for a JSON true; a missing key, a number or a string counts as false.
bool flag_field(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// Each object in "filters" becomes one choice in the dialog: the name "Video" with the extensions
// mp4 and mkv matches "*.mp4" and "*.mkv". Entries of other types are skipped.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  const auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) {
    return;
  }
  for (const auto& entry : *filters) {
    if (!entry.is_object()) {
      continue;
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_field(entry, "name").c_str());
    if (const auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (extension.is_string()) {
          gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        }
      }
    }
    // A new filter has a floating reference, which the chooser takes over, so nothing is released
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

nlohmann::json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  nlohmann::json paths = nlohmann::json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.push_back(static_cast<const char*>(item->data));
  }
  // The JSON array holds copies of the paths, so the list and its strings can be freed.
  g_slist_free_full(files, g_free);
  if (multiple) {
    return paths;
  }
  // Without multiple selection the answer is the path itself, not a list of one, and null if there
  // is none.
  return paths.empty() ? nlohmann::json(nullptr) : paths.front();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes the record back from the signal, so it is freed however this function ends.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  const bool multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
  const nlohmann::json answer =
      response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), multiple) : nlohmann::json(nullptr);
  // File names are bytes and need not be UTF-8; the replace handler keeps dump from throwing
  // inside a GTK callback.
  open->responder.resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_object_unref(open->chooser);
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const nlohmann::json& options, platform::Responder responder) {
  const bool directory = flag_field(options, "directory");
  const std::string title = text_field(options, "title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), flag_field(options, "multiple"));
  // Filters match file names, so they are left out when a folder is chosen.
  if (!directory) {
    add_filters(GTK_FILE_CHOOSER(chooser), options);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The dialog owns its state until it answers; the chooser is released in on_response.
  auto* open = new OpenDialog{chooser, std::move(responder)};
  // Connected before the dialog is shown, so that no answer can come without a handler.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vd::shell
