#include "interface.h"

#include <GLES3/gl3.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "fonts/sans_font.h"
#include "imgui/imgui.h"
#include "imgui/imgui_impl_opengl3.h"

namespace pm::web {
namespace {

constexpr int kMouseButtons = 3;
constexpr int kKeys = 512;

// What the browser reported since the last frame. A press and its release can
// both arrive between two frames (a quick click); the press is then shown to
// ImGui for one frame before the release, so that no click is lost.
struct Input {
  std::string selector;
  double x = -FLT_MAX, y = -FLT_MAX;
  bool down[kMouseButtons] = {};
  bool press_unseen[kMouseButtons] = {};
  bool key_down[kKeys] = {};
  bool key_press_unseen[kKeys] = {};
  bool ctrl = false, shift = false, alt = false, meta = false;
  float wheel_x = 0, wheel_y = 0;
  std::string text;
  double last_ms = 0;
  int width = 0, height = 0;  // the canvas's drawing buffer
  std::string chinese_font;   // the page's Simplified Chinese face, or empty
  double font_ratio = 0;      // the device pixel ratio the font atlas was built for
};

Input g_input;

int button_index(unsigned short button) {
  // DOM buttons: 0 left, 1 middle, 2 right; ImGui: 0 left, 1 right, 2 middle.
  if (button == 0) return 0;
  if (button == 2) return 1;
  if (button == 1) return 2;
  return -1;
}

void note_modifiers(bool ctrl, bool shift, bool alt, bool meta) {
  g_input.ctrl = ctrl;
  g_input.shift = shift;
  g_input.alt = alt;
  g_input.meta = meta;
}

EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* e, void*) {
  g_input.x = e->targetX;
  g_input.y = e->targetY;
  note_modifiers(e->ctrlKey, e->shiftKey, e->altKey, e->metaKey);
  int b = button_index(e->button);
  if (b >= 0 && type == EMSCRIPTEN_EVENT_MOUSEDOWN) {
    g_input.down[b] = true;
    g_input.press_unseen[b] = true;
  } else if (b >= 0 && type == EMSCRIPTEN_EVENT_MOUSEUP) {
    g_input.down[b] = false;
  }
  // The canvas takes its own presses (no text selection, no context menu focus).
  return type == EMSCRIPTEN_EVENT_MOUSEDOWN;
}

EM_BOOL on_leave(int, const EmscriptenMouseEvent*, void*) {
  g_input.x = g_input.y = -FLT_MAX;
  return EM_FALSE;
}

EM_BOOL on_wheel(int, const EmscriptenWheelEvent* e, void*) {
  // One notch is about 100 pixels or 3 lines; ImGui counts notches.
  double unit = e->deltaMode == DOM_DELTA_PIXEL ? 100.0 : e->deltaMode == DOM_DELTA_LINE ? 3.0 : 1.0;
  g_input.wheel_x -= static_cast<float>(e->deltaX / unit);
  g_input.wheel_y -= static_cast<float>(e->deltaY / unit);
  return EM_TRUE;
}

// A key's text when it types one character (UTF-8), else empty.
std::string typed_text(const EmscriptenKeyboardEvent* e) {
  if (e->ctrlKey || e->metaKey) return {};
  size_t n = strnlen(e->key, sizeof e->key);
  if (n == 0) return {};
  auto lead = static_cast<unsigned char>(e->key[0]);
  size_t expected = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return expected == n ? std::string(e->key, n) : std::string();
}

EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* e, void*) {
  note_modifiers(e->ctrlKey, e->shiftKey, e->altKey, e->metaKey);
  unsigned long code = e->keyCode;
  if (code < kKeys) {
    if (type == EMSCRIPTEN_EVENT_KEYDOWN) {
      g_input.key_down[code] = true;
      g_input.key_press_unseen[code] = true;
    } else {
      g_input.key_down[code] = false;
    }
  }
  if (type == EMSCRIPTEN_EVENT_KEYDOWN) g_input.text += typed_text(e);
  // Keys go on to the browser unless ImGui is typing into a field of its own.
  return type == EMSCRIPTEN_EVENT_KEYDOWN && ImGui::GetIO().WantTextInput && !e->ctrlKey && !e->metaKey;
}

EM_BOOL on_blur(int, const EmscriptenFocusEvent*, void*) {
  // Releases are not seen by a page without focus.
  for (bool& d : g_input.down) d = false;
  for (bool& k : g_input.key_down) k = false;
  note_modifiers(false, false, false, false);
  return EM_FALSE;
}

void map_keys(ImGuiIO& io) {
  // KeysDown is indexed by the DOM key codes.
  io.KeyMap[ImGuiKey_Tab] = 9;
  io.KeyMap[ImGuiKey_LeftArrow] = 37;
  io.KeyMap[ImGuiKey_RightArrow] = 39;
  io.KeyMap[ImGuiKey_UpArrow] = 38;
  io.KeyMap[ImGuiKey_DownArrow] = 40;
  io.KeyMap[ImGuiKey_PageUp] = 33;
  io.KeyMap[ImGuiKey_PageDown] = 34;
  io.KeyMap[ImGuiKey_Home] = 36;
  io.KeyMap[ImGuiKey_End] = 35;
  io.KeyMap[ImGuiKey_Insert] = 45;
  io.KeyMap[ImGuiKey_Delete] = 46;
  io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeyMap[ImGuiKey_Space] = 32;
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeyMap[ImGuiKey_KeyPadEnter] = 13;
  io.KeyMap[ImGuiKey_A] = 65;
  io.KeyMap[ImGuiKey_C] = 67;
  io.KeyMap[ImGuiKey_V] = 86;
  io.KeyMap[ImGuiKey_X] = 88;
  io.KeyMap[ImGuiKey_Y] = 89;
  io.KeyMap[ImGuiKey_Z] = 90;
}

// Interface text size in CSS pixels.
constexpr float kFontPixels = 15.0f;

// What the interface face is asked for: Latin with its extensions (Vietnamese
// too), Greek, Cyrillic, Georgian, punctuation, currency, arrows and shapes.
const ImWchar kInterfaceRanges[] = {0x0020, 0x024F, 0x0300, 0x036F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x10A0, 0x10FF,
                                    0x1E00, 0x1EFF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
                                    0x25A0, 0x25FF, 0};

// Adds `bytes` to the atlas, which owns (and frees) its copy.
ImFont* add_font(ImGuiIO& io, const void* bytes, size_t size, float pixels, const ImFontConfig& config,
                 const ImWchar* ranges) {
  void* data = ImGui::MemAlloc(size);
  std::memcpy(data, bytes, size);
  return io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(size), pixels, &config, ranges);
}

// Builds the atlas at the device pixel ratio, so that text is drawn at the
// screen's own resolution, and scales it back to CSS pixels.
void load_fonts(ImGuiIO& io, double ratio) {
  io.Fonts->Clear();
  const float pixels = kFontPixels * static_cast<float>(ratio);
  ImFontConfig face;
  face.OversampleH = 2;
  add_font(io, fonts::sans_font().data(), fonts::sans_font().size(), pixels, face, kInterfaceRanges);
  if (!g_input.chinese_font.empty()) {
    ImFontConfig merged;
    merged.MergeMode = true;
    merged.OversampleH = 1;
    merged.PixelSnapH = true;
    add_font(io, g_input.chinese_font.data(), g_input.chinese_font.size(), pixels, merged,
             io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    if (!io.Fonts->Build()) {
      log(LogLevel::warning, "photonmill_web::interface",
          "photonmill: the Simplified Chinese font could not be read; Chinese-only glyphs will show as boxes");
      g_input.chinese_font.clear();
      io.Fonts->Clear();
      add_font(io, fonts::sans_font().data(), fonts::sans_font().size(), pixels, face, kInterfaceRanges);
    }
  }
  io.FontGlobalScale = static_cast<float>(1.0 / ratio);
  g_input.font_ratio = ratio;
}

void install_handlers(const char* canvas) {
  emscripten_set_mousedown_callback(canvas, nullptr, true, on_mouse);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_mouse);
  emscripten_set_mousemove_callback(canvas, nullptr, true, on_mouse);
  emscripten_set_mouseleave_callback(canvas, nullptr, true, on_leave);
  emscripten_set_wheel_callback(canvas, nullptr, true, on_wheel);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_key);
  emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_key);
  emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_blur);
}

}  // namespace

Status start_interface(const std::string& selector, std::string chinese_font) {
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.majorVersion = 2;
  attributes.minorVersion = 0;
  attributes.alpha = false;
  attributes.depth = false;
  attributes.stencil = false;
  attributes.antialias = false;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context(selector.c_str(), &attributes);
  if (context <= 0) return fail("WebGL 2 is not available in this browser");
  if (emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS)
    return fail("the WebGL 2 context could not be made current");

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // The interface keeps its own state files; ImGui writes none.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  map_keys(io);
  ImGui::StyleColorsDark();
  g_input.chinese_font = std::move(chinese_font);
  load_fonts(io, emscripten_get_device_pixel_ratio());
  if (!ImGui_ImplOpenGL3_Init("#version 300 es")) return fail("the interface renderer could not start");
  g_input.selector = selector;
  install_handlers(g_input.selector.c_str());
  return {};
}

void begin_interface_frame(double now_ms) {
  ImGuiIO& io = ImGui::GetIO();
  double css_width = 0, css_height = 0;
  emscripten_get_element_css_size(g_input.selector.c_str(), &css_width, &css_height);
  double ratio = emscripten_get_device_pixel_ratio();
  if (ratio != g_input.font_ratio) {
    // Moved to a screen of another density: text is rasterised afresh.
    load_fonts(io, ratio);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  int width = std::max(1, static_cast<int>(std::lround(css_width * ratio)));
  int height = std::max(1, static_cast<int>(std::lround(css_height * ratio)));
  if (width != g_input.width || height != g_input.height) {
    emscripten_set_canvas_element_size(g_input.selector.c_str(), width, height);
    g_input.width = width;
    g_input.height = height;
  }
  io.DisplaySize = ImVec2(static_cast<float>(std::max(1.0, css_width)), static_cast<float>(std::max(1.0, css_height)));
  io.DisplayFramebufferScale = ImVec2(static_cast<float>(width / io.DisplaySize.x),
                                      static_cast<float>(height / io.DisplaySize.y));
  double elapsed = g_input.last_ms > 0 ? now_ms - g_input.last_ms : 16.0;
  io.DeltaTime = static_cast<float>(std::max(elapsed, 0.1) / 1000.0);
  g_input.last_ms = now_ms;

  io.MousePos = ImVec2(static_cast<float>(g_input.x), static_cast<float>(g_input.y));
  for (int b = 0; b < kMouseButtons; ++b) {
    io.MouseDown[b] = g_input.down[b] || g_input.press_unseen[b];
    g_input.press_unseen[b] = false;
  }
  for (int k = 0; k < kKeys; ++k) {
    io.KeysDown[k] = g_input.key_down[k] || g_input.key_press_unseen[k];
    g_input.key_press_unseen[k] = false;
  }
  io.KeyCtrl = g_input.ctrl;
  io.KeyShift = g_input.shift;
  io.KeyAlt = g_input.alt;
  io.KeySuper = g_input.meta;
  io.MouseWheel = g_input.wheel_y;
  io.MouseWheelH = g_input.wheel_x;
  g_input.wheel_x = g_input.wheel_y = 0;
  if (!g_input.text.empty()) io.AddInputCharactersUTF8(g_input.text.c_str());
  g_input.text.clear();

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
}

void paint_interface_frame() {
  ImGui::Render();
  glViewport(0, 0, g_input.width, g_input.height);
  glClearColor(0x18 / 255.0f, 0x18 / 255.0f, 0x18 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace pm::web
