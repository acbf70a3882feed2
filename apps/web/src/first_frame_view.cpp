#include "first_frame_view.h"

#include <algorithm>
#include <string>

#include "browser_files.h"
#include "imgui/imgui.h"
#include "language.h"

namespace pm::web {
namespace {

const char* storage_name(const std::string& kind) {
  if (kind == "opfs") return "browser storage (origin-private file system)";
  if (kind == "idb") return "browser storage (IndexedDB)";
  return "memory only";
}

// Runs a clicked row's command; a refusal becomes a notice.
void run(WebApp& app, std::string_view id, const Json& params, double now_ms) {
  auto result = app.dispatcher.dispatch(id, params);
  if (!result) raise_notice(app, result.error().text(), now_ms);
}

void note_widget(WebApp& app, const char* kind, uint64_t id, const std::string& label) {
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  app.widgets.push_back({kind, id, label, min.x, min.y, max.x - min.x, max.y - min.y});
}

void draw_sources(WebApp& app, const FirstFrame& frame, double now_ms) {
  for (const SourceRow& row : frame.sources) {
    ImGui::PushID(row.album ? static_cast<int>(*row.album) : -1);
    const float indent = static_cast<float>(row.depth) * ImGui::GetStyle().IndentSpacing;
    if (indent > 0) ImGui::Indent(indent);
    if (row.folder) {
      ImGui::TextDisabled("%s", row.label.c_str());
    } else if (ImGui::Selectable(row.label.c_str(), row.shown)) {
      run(app, "library.source", show_source_params(row), now_ms);
    }
    note_widget(app, row.folder ? "folder" : "source", row.album.value_or(0), row.label);
    if (indent > 0) ImGui::Unindent(indent);
    ImGui::PopID();
  }
}

void draw_photos(WebApp& app, const FirstFrame& frame, double now_ms) {
  // Only the rows in sight are laid out: a library may hold many photos.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(frame.photos.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PhotoRow& row = frame.photos[static_cast<size_t>(i)];
      ImGui::PushID(static_cast<int>(row.id));
      std::string label = (row.active ? "> " : "  ") + row.name;
      if (ImGui::Selectable(label.c_str(), row.selected))
        run(app, "library.select", select_photo_params(row.id), now_ms);
      note_widget(app, "photo", row.id, row.name);
      ImGui::PopID();
    }
  }
}

// The page's one dialog so far; Close or Escape ends it.
void draw_settings(WebApp& app) {
  if (app.dialog != "settings") return;
  ImGui::OpenPopup("Settings");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("Language: %s", std::string(kLanguages[app.language].name).c_str());
  const bool close = ImGui::Button("Close");
  note_widget(app, "button", 0, "Close");
  if (close || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    app.dialog.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_first_frame(WebApp& app, double now_ms) {
  app.widgets.clear();
  FirstFrame frame = first_frame(app);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("Velkor Pellatra", nullptr, flags);
  ImGui::Text("Velkor Pellatra");
  ImGui::SameLine();
  ImGui::TextDisabled("(%s)", frame.language.c_str());
  ImGui::SameLine();
  if (ImGui::SmallButton("Import Photos…")) pick_files();
  note_widget(app, "button", 0, "Import Photos…");
  ImGui::SameLine();
  if (ImGui::SmallButton("Settings…")) run(app, "app.settings", Json::object(), now_ms);
  note_widget(app, "button", 0, "Settings…");
  ImGui::Text("Library \"%s\", kept in %s", frame.library.c_str(), storage_name(frame.storage));
  ImGui::Separator();

  const float line = ImGui::GetTextLineHeightWithSpacing();
  // The status line and the notices below the lists, wrapped to the width.
  float status_height = ImGui::GetStyle().ItemSpacing.y * 2;
  for (const std::string& text : frame.status)
    status_height += ImGui::CalcTextSize(text.c_str(), nullptr, false, ImGui::GetContentRegionAvail().x).y +
                     ImGui::GetStyle().ItemSpacing.y;
  const float lists_height = std::max(line * 3, ImGui::GetContentRegionAvail().y - status_height);
  const float sources_width = std::max(160.0f, ImGui::GetContentRegionAvail().x * 0.3f);

  ImGui::BeginGroup();
  ImGui::Text("Albums");
  ImGui::BeginChild("sources", ImVec2(sources_width, lists_height - line), true);
  draw_sources(app, frame, now_ms);
  ImGui::EndChild();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  ImGui::Text("%s: %zu photos", frame.source.c_str(), frame.photos.size());
  ImGui::BeginChild("photos", ImVec2(0, lists_height - line), true);
  draw_photos(app, frame, now_ms);
  ImGui::EndChild();
  ImGui::EndGroup();

  ImGui::Separator();
  // The saving state in the quieter colour, then the notices.
  for (size_t i = 0; i < frame.status.size(); ++i) {
    if (i == 0) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", frame.status[i].c_str());
    if (i == 0) ImGui::PopStyleColor();
  }
  ImGui::End();
  draw_settings(app);
}

}  // namespace pm::web
