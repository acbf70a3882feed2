/*
 * Draws the first frame each ImGui frame and turns its clicks into commands. draw_first_frame
 * clears the recorded widgets, syncs the thumbnail textures with the renders, builds the
 * FirstFrame data, then lays out a full-viewport window: a header, the album list beside the photo
 * list, and the status lines, with the settings modal after it. Clicks never change state
 * directly; they go through app.dispatcher, and a refused command becomes a notice. Rows and
 * buttons record their rectangles in app.widgets right after they are drawn, and thumbnail
 * textures live in a file-wide map keyed by photo id.
 */
#include "first_frame_view.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <map>
#include <string>

#include "browser_files.h"
#include "imgui/imgui.h"
#include "language.h"

namespace pm::web {
namespace {

// Any other kind, an empty one included, is reported as memory only.
const char* storage_name(const std::string& kind) {
  if (kind == "opfs") return "browser storage (origin-private file system)";
  if (kind == "idb") return "browser storage (IndexedDB)";
  return "memory only";
}

// Runs a clicked row's command; a refusal becomes a notice.
void run(WebApp& app, std::string_view id, const Json& params, double now_ms) {
  // The command runs while drawing, so its effect shows in the next frame's FirstFrame, not in the
  // rows already built for this one.
  auto result = app.dispatcher.dispatch(id, params);
  if (!result) raise_notice(app, result.error().text(), now_ms);
}

// Must follow the item it records, since it reads ImGui's last item rectangle; an item from
// (10,20) to (110,38) is kept as x 10, y 20, width 100, height 18.
void note_widget(WebApp& app, const char* kind, uint64_t id, const std::string& label) {
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  app.widgets.push_back({kind, id, label, min.x, min.y, max.x - min.x, max.y - min.y});
}

void draw_sources(WebApp& app, const FirstFrame& frame, double now_ms) {
  for (const SourceRow& row : frame.sources) {
    // The album id scopes ImGui's ids so two albums with the same label stay distinct; the All
    // Photos row, with no album, takes -1.
    ImGui::PushID(row.album ? static_cast<int>(*row.album) : -1);
    // Depth 2 with an IndentSpacing of 21 gives a 42 pixel indent; depth 0 skips both Indent and
    // Unindent.
    const float indent = static_cast<float>(row.depth) * ImGui::GetStyle().IndentSpacing;
    if (indent > 0) ImGui::Indent(indent);
    // Folders are disabled text, so they take no click and run no command.
    if (row.folder) {
      ImGui::TextDisabled("%s", row.label.c_str());
    } else if (ImGui::Selectable(row.label.c_str(), row.shown)) {
      run(app, "library.source", show_source_params(row), now_ms);
    }
    // Folders are recorded too, under their own kind, and All Photos is recorded with id 0.
    note_widget(app, row.folder ? "folder" : "source", row.album.value_or(0), row.label);
    if (indent > 0) ImGui::Unindent(indent);
    ImGui::PopID();
  }
}

// The list's thumbnails as textures, copied from the renders when theirs change.
struct ThumbTexture {
  GLuint texture = 0;
  uint64_t generation = 0;
  uint32_t w = 0, h = 0;
};
// Outlives frames; entries are made and freed only by update_thumb_textures.
std::map<PhotoId, ThumbTexture> g_thumb_textures;

void update_thumb_textures(WebApp& app) {
  // First pass frees the texture of any photo whose render or render image is gone.
  for (auto it = g_thumb_textures.begin(); it != g_thumb_textures.end();) {
    auto thumb = app.renders.thumbs.find(it->first);
    if (thumb != app.renders.thumbs.end() && thumb->second.image) {
      ++it;
      continue;
    }
    glDeleteTextures(1, &it->second.texture);
    it = g_thumb_textures.erase(it);
  }
  for (const auto& [id, thumb] : app.renders.thumbs) {
    // Skips images whose buffer is not exactly four bytes per pixel, e.g. a 40×30 image needs 4800
    // bytes.
    if (!thumb.image || thumb.image->rgba.size() != size_t{thumb.image->w} * thumb.image->h * 4) continue;
    // operator[] makes a zeroed entry for a new id, whose texture 0 falls through to an upload.
    ThumbTexture& t = g_thumb_textures[id];
    // Uploads again only when the render's generation differs from the one last copied, so an
    // unchanged thumbnail costs nothing per frame.
    if (t.texture && t.generation == thumb.generation) continue;
    if (!t.texture) glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(thumb.image->w),
                 static_cast<GLsizei>(thumb.image->h), 0, GL_RGBA, GL_UNSIGNED_BYTE, thumb.image->rgba.data());
    t.generation = thumb.generation;
    t.w = thumb.image->w;
    t.h = thumb.image->h;
  }
  app.stats.thumb_textures = g_thumb_textures.size();
}

// Rows are one text line high, or a thumbnail high when a photo of the list
// has one; the clipper needs them all alike.
void draw_photos(WebApp& app, const FirstFrame& frame, double now_ms) {
  // One render entry, even one without an image yet, switches every row to thumbnail height, since
  // the clipper needs a single height.
  bool thumbnails = false;
  for (const PhotoRow& row : frame.photos)
    if (app.renders.thumbs.count(row.id)) {
      thumbnails = true;
      break;
    }
  const float thumb_size = 40.0f;
  const float row_height = thumbnails ? thumb_size : 0.0f;
  // Only the rows in sight are laid out: a library may hold many photos.
  ImGuiListClipper clipper;
  // With thumbnails each row steps 40 plus the vertical item spacing, 44 with a spacing of 4; -1
  // lets the clipper measure the first row itself.
  clipper.Begin(static_cast<int>(frame.photos.size()),
                thumbnails ? thumb_size + ImGui::GetStyle().ItemSpacing.y : -1.0f);
  // Rows outside the ranges Step yields only take space, so their widgets are not recorded in
  // app.widgets.
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PhotoRow& row = frame.photos[static_cast<size_t>(i)];
      // Photo ids scope the rows, which lets every thumbnail Selectable share the label "##row".
      ImGui::PushID(static_cast<int>(row.id));
      std::string label = (row.active ? "> " : "  ") + row.name;
      if (!thumbnails) {
        if (ImGui::Selectable(label.c_str(), row.selected))
          run(app, "library.select", select_photo_params(row.id), now_ms);
        note_widget(app, "photo", row.id, row.name);
        ImGui::PopID();
        continue;
      }
      // An unlabelled Selectable of full width and thumbnail height takes the click; the image and
      // the text are then drawn over it.
      if (ImGui::Selectable("##row", row.selected, 0, ImVec2(0, row_height)))
        run(app, "library.select", select_photo_params(row.id), now_ms);
      note_widget(app, "photo", row.id, row.name);
      const ImVec2 min = ImGui::GetItemRectMin();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      if (auto t = g_thumb_textures.find(row.id); t != g_thumb_textures.end()) {
        // Fits the longer side into 40 pixels and centres the image: a 160×120 texture scales by
        // 0.25 to 40×30 and sits 5 pixels down.
        const float scale = thumb_size / static_cast<float>(std::max(t->second.w, t->second.h));
        const float w = static_cast<float>(t->second.w) * scale, h = static_cast<float>(t->second.h) * scale;
        const ImVec2 at(min.x + (thumb_size - w) / 2, min.y + (thumb_size - h) / 2);
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t->second.texture)), at,
                       ImVec2(at.x + w, at.y + h));
      }
      // Text starts 8 pixels right of the thumbnail square, centred in the 40 pixel row.
      draw->AddText(ImVec2(min.x + thumb_size + 8, min.y + (thumb_size - ImGui::GetTextLineHeight()) / 2),
                    ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
      ImGui::PopID();
    }
  }
}

// The page's one dialog so far; Close or Escape ends it.
void draw_settings(WebApp& app) {
  // The popup follows app.dialog: it is opened each frame while the state names settings, and
  // closing clears the state.
  if (app.dialog != "settings") return;
  ImGui::OpenPopup("Settings");
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The name is copied into a string because a string_view need not end in a null.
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

// Order matters: widgets are cleared before any are noted, textures are synced before rows use
// them, and the popup comes after End so it is not nested in the main window.
void draw_first_frame(WebApp& app, double now_ms) {
  app.widgets.clear();
  update_thumb_textures(app);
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
  // Settings goes through the dispatcher like row clicks, so a refusal shows as a notice.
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
  // The lists keep at least three lines of height even when the status would take the rest; one
  // line of it goes to the list titles.
  const float lists_height = std::max(line * 3, ImGui::GetContentRegionAvail().y - status_height);
  // The album list takes 30% of the width, but no less than 160 pixels: 300 of 1000, 160 of 400.
  const float sources_width = std::max(160.0f, ImGui::GetContentRegionAvail().x * 0.3f);

  ImGui::BeginGroup();
  ImGui::Text("Albums");
  ImGui::BeginChild("sources", ImVec2(sources_width, lists_height - line), true);
  draw_sources(app, frame, now_ms);
  ImGui::EndChild();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  // Counts every row built for the frame, not only those the clipper lays out.
  ImGui::Text("%s: %zu photos", frame.source.c_str(), frame.photos.size());
  ImGui::BeginChild("photos", ImVec2(0, lists_height - line), true);
  draw_photos(app, frame, now_ms);
  ImGui::EndChild();
  ImGui::EndGroup();

  ImGui::Separator();
  // The saving state in the quieter colour, then the notices.
  for (size_t i = 0; i < frame.status.size(); ++i) {
    // Only the first line, the saving state, is greyed; push and pop stay paired within one
    // iteration.
    if (i == 0) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", frame.status[i].c_str());
    if (i == 0) ImGui::PopStyleColor();
  }
  ImGui::End();
  draw_settings(app);
}

}  // namespace pm::web
