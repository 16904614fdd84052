// The OpenGL backend. Sections: formats | objects (textures, buffers,
// framebuffers, samplers) | programs | the presenting thread | draw state |
// draws and clears | copies, read-back and presentation | creation.
//
// Conventions: every image is stored top row first, as Direct3D locks show
// it, and rendering keeps that order (clip control with an upper-left origin),
// so textures sampled at v = 0 and render targets drawn into and sampled later
// agree without flips; only presentation flips, into the window. Depth runs
// 0..1 (clip control), as Direct3D's.
#include <epoxy/gl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Implementation/Backend.h"
#include "Implementation/Direct3D.h"
#include "Implementation/Formats.h"
#include "Implementation/PresentationWindow.h"
#include "Implementation/ProgramKey.h"
#include "gl/GLStateCache.h"
#include "platform_log.h"

namespace d3d8 {

uint64_t CurrentContextVideoMemory();
// The PCI vendor and device the driver gives for the current context; false
// when it does not say.
bool CurrentRendererIds(uint32_t& vendor, uint32_t& device);
// What the driver of the current context tells about itself.
DriverReport CurrentDriverReport() {
  const auto text = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return std::string(s ? reinterpret_cast<const char*>(s) : "");
  };
  DriverReport report;
  report.vendor = text(GL_VENDOR);
  report.renderer = text(GL_RENDERER);
  report.version = text(GL_VERSION);
  report.videoMemory = CurrentContextVideoMemory();
  report.idsGiven = CurrentRendererIds(report.pciVendor, report.pciDevice);
  return report;
}

namespace {

// ---- Formats -------------------------------------------------------------------------------------------------------

struct GLFormat {
  GLenum internal = 0;
  GLenum format = 0;  // client format of uploads and read-backs
  GLenum type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  UINT clientBytes = 0;  // bytes of one texel in the client data handed to GL
  bool compressed = false;
  bool converted = false;
  bool depth = false;
  bool stencil = false;
};

GLFormat FormatOf(D3DFORMAT d3dFormat) {
  GLFormat f;
  const FormatInfo* info = LookupFormat(d3dFormat);
  if (!info) return f;
  const auto set = [&](GLenum internal, GLenum format, GLenum type, UINT bytes) {
    f.internal = internal, f.format = format, f.type = type, f.clientBytes = bytes;
  };
  const auto swizzle = [&](GLint r, GLint g, GLint b, GLint a) {
    f.swizzle[0] = r, f.swizzle[1] = g, f.swizzle[2] = b, f.swizzle[3] = a;
  };
  switch (info->layout) {
    case GpuLayout::BGRA8: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4); break;
    case GpuLayout::BGRX8: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4), swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case GpuLayout::BGR8: set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3); break;
    case GpuLayout::RGB565: set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2); break;
    case GpuLayout::BGR5A1: set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2); break;
    case GpuLayout::BGR5X1:
      set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2), swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case GpuLayout::BGRA4: set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2); break;
    case GpuLayout::BGRX4:
      set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2), swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case GpuLayout::RGB332: set(GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 1); break;
    case GpuLayout::A8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1), swizzle(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    case GpuLayout::L8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1), swizzle(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case GpuLayout::A8L8: set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2), swizzle(GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case GpuLayout::RGB10A2: set(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4); break;
    case GpuLayout::RG16: set(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4), swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case GpuLayout::RG8Snorm: set(GL_RG8_SNORM, GL_RG, GL_BYTE, 2), swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case GpuLayout::RG16Snorm:
      set(GL_RG16_SNORM, GL_RG, GL_SHORT, 4), swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
      break;
    case GpuLayout::RGBA8Snorm: set(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4); break;
    case GpuLayout::Dxt1: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, f.compressed = true; break;
    case GpuLayout::Dxt3: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, f.compressed = true; break;
    case GpuLayout::Dxt5: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, f.compressed = true; break;
    case GpuLayout::Depth16: set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2), f.depth = true; break;
    case GpuLayout::Depth24: set(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4), f.depth = true; break;
    case GpuLayout::Depth24S8:
      set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4), f.depth = f.stencil = true;
      break;
    case GpuLayout::Depth32: set(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4), f.depth = true; break;
    case GpuLayout::ConvertedBGRA8: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4), f.converted = true; break;
    case GpuLayout::ConvertedFloat: set(GL_RGBA16F, GL_RGBA, GL_FLOAT, 16), f.converted = true; break;
    case GpuLayout::None: break;
  }
  return f;
}

// ---- Objects -------------------------------------------------------------------------------------------------------

struct GLTexture final : GpuTexture {
  GpuTextureDesc desc;
  GLFormat format;
  GLenum target = GL_TEXTURE_2D;
  GLuint name = 0;
};

struct GLBuffer final : GpuBuffer {
  GLuint name = 0;
  UINT size = 0;
};

GLTexture* AsGL(GpuTexture* t) { return static_cast<GLTexture*>(t); }
GLBuffer* AsGL(GpuBuffer* b) { return static_cast<GLBuffer*>(b); }

GLenum CompareFunc(DWORD f) {
  static const GLenum kFuncs[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                  GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f <= 8 ? kFuncs[f] : GL_ALWAYS;
}

GLenum BlendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
  }
}

GLenum BlendOperation(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum StencilOperation(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

GLenum AddressMode(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

struct SamplerKey {
  DWORD values[9];
  bool operator==(const SamplerKey& o) const { return memcmp(values, o.values, sizeof(values)) == 0; }
};
struct SamplerKeyHash {
  size_t operator()(const SamplerKey& k) const {
    size_t h = 1469598103934665603ull;
    for (DWORD v : k.values) h = (h ^ v) * 1099511628211ull;
    return h;
  }
};

struct FramebufferKey {
  GLuint color;
  GLuint colorFace, colorLevel;
  GLuint depth;
  bool operator==(const FramebufferKey& o) const {
    return color == o.color && colorFace == o.colorFace && colorLevel == o.colorLevel && depth == o.depth;
  }
};
struct FramebufferKeyHash {
  size_t operator()(const FramebufferKey& k) const {
    return (size_t(k.color) * 73856093u) ^ (size_t(k.colorFace * 16 + k.colorLevel) * 19349663u) ^
           (size_t(k.depth) * 83492791u);
  }
};

// ---- Programs ------------------------------------------------------------------------------------------------------

GLuint CompileShader(GLenum stage, const std::string& source, std::string& log) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[2048];
    glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
    log = buffer;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint LinkProgram(const std::string& vertex, const std::string& pixel, std::string& log) {
  GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex, log);
  if (!vs) return 0;
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, pixel, log);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader lives as long as its program, with the driver's
  // compiled form of it (some 60 KB each on llvmpipe): the linked program
  // needs neither.
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[2048];
    glGetProgramInfoLog(program, sizeof(buffer), nullptr, buffer);
    log = buffer;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Driver quirks worked around, each named and logged at start-up.
struct Workaround {
  const char* name;
  const char* reason;
};
const Workaround kWorkarounds[] = {
    // With clip control's upper-left origin, GL decides front faces in the
    // flipped window space: Direct3D's clockwise is GL's counter-clockwise
    // (D3D8DeviceGLTest.PixelCentresWindingAndScreenDirection).
    {"front-face-flipped-by-clip-control", "clockwise on screen is GL_CCW under an upper-left origin"},
    // llvmpipe's glCopyImageSubData misses texels uploaded into a render
    // target since it was last drawn into; copies go through framebuffer
    // blits instead (D3D8DeviceGLTest.BackBufferLocksWriteBackAndPresentReachesTheFrontBuffer).
    {"colour-copies-by-blit", "image copies of render targets miss recent uploads"},
    // Mesa's software GLX loader sizes the window's buffers by what
    // XGetGeometry left in its outputs, also when X refused the request
    // because another program destroyed the window: stack garbage, then
    // allocations and copies by it. XGetGeometry is our own in front of
    // Xlib's (GLVideoMemory.cpp), reporting a refused request as no size
    // (D3D8ForeignWindowGLTest.ADeviceWhoseForeignWindowIsDestroyedIsLostNotEnded).
    {"geometry-of-a-gone-window", "the GLX loader reads the size of a destroyed window that X did not give"},
    // Mesa's software driver makes a window's buffers again at a new size for
    // whichever context uses the window, with no lock: while a second context
    // presents, the drawing context is current on a hidden window of its own
    // (PresentationWindow::CreatePresentContext), since the two threads lost
    // buffers when the window was resized
    // (D3D8ForeignWindowGLTest.OnlyThePresentingThreadUsesTheWindowAndTakesItsNewSize).
    {"window-for-the-presenting-thread-alone", "a window's buffers are made again without a lock between threads"},
};

// Shows finished frames on a thread of its own, through a second context
// that shares the first one's textures and programs, so that the drawing
// thread bins the next frame while the driver still renders this one and
// copies it to the window. The window's framebuffer belongs to this thread
// alone: frames, the gamma pass and read-backs of the window all run here.
// One task at a time: a new one waits for the one before.
struct PresenterObjects {
  GLuint vertexArray = 0;
  GLuint framebuffer = 0;
};

class GLPresenter {
 public:
  // Returns once the thread's context is current: the window may be
  // destroyed right after (on this thread), and the thread takes it before.
  explicit GLPresenter(PresentationWindow& window) : window_(window) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~GLPresenter() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !task_; });
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Runs a task on the presenting thread with its context current; returns
  // at once.
  void Post(std::function<void(const PresenterObjects&)> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !task_; });
    task_ = std::move(task);
    changed_.notify_all();
  }
  // Waits until the tasks posted so far have run.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !task_; });
  }

 private:
  void Run() {
    window_.MakePresentContextCurrent();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    changed_.notify_all();
    // Vertex arrays and framebuffers are the objects a context keeps to itself.
    PresenterObjects objects;
    glGenVertexArrays(1, &objects.vertexArray);
    glGenFramebuffers(1, &objects.framebuffer);
    for (;;) {
      std::function<void(const PresenterObjects&)> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return task_ || stop_; });
        if (!task_) break;
        task = task_;
      }
      task(objects);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = nullptr;
      }
      changed_.notify_all();
    }
    glDeleteFramebuffers(1, &objects.framebuffer);
    glDeleteVertexArrays(1, &objects.vertexArray);
    window_.EndPresentThread();
  }

  PresentationWindow& window_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(const PresenterObjects&)> task_;
  bool started_ = false;
  bool stop_ = false;
};

class GLBackend final : public Backend {
 public:
  GLBackend(PresentationWindow& window) : window_(window) {}
  ~GLBackend() override;
  bool Initialize(std::string& failure);

  GpuTexture* CreateTexture(const GpuTextureDesc& desc) override;
  void DestroyTexture(GpuTexture* texture) override;
  void UploadTexture(GpuSurface surface, const RECT& rect, const uint8_t* data, UINT pitch) override;
  bool ReadTexture(GpuSurface surface, const RECT& rect, uint8_t* data, UINT pitch) override;
  GpuBuffer* CreateBuffer(UINT size) override;
  void DestroyBuffer(GpuBuffer* buffer) override;
  void UploadBuffer(GpuBuffer* buffer, UINT offset, UINT size, const void* data, bool discard) override;
  void ReadBuffer(GpuBuffer* buffer, UINT offset, UINT size, void* data) override;
  void Clear(const ClearCommand& command) override;
  void Draw(const DrawCommand& command) override;
  bool CopySurface(GpuSurface source, const RECT& sourceRect, GpuSurface destination, POINT destPoint) override;
  bool Present(GpuSurface backBuffer, const RECT* sourceRect, const RECT* destRect, const D3DGAMMARAMP* ramp) override;
  bool ReadWindowPixel(int x, int y, DWORD* color) override;
  bool PrepareProgram(const DrawCommand& command) override;
  bool CheckShader(const shader::ShaderCode& code, std::string& log) override;
  void ForgetShader(uint32_t serial) override;
  void ResetStateCache() override;
  BackendCounters Counters() const override;
  uint64_t ReportedVideoMemory() const override { return 0; }

 private:
  GLuint Framebuffer(GpuSurface color, GpuSurface depth);
  void BindTarget(GpuSurface color, GpuSurface depth);
  GLuint Sampler(const std::array<DWORD, kStageStateCount>& stage);
  GLuint Program(const ProgramKey& key, const DrawCommand& command);
  void UploadShaderConstants(const DeviceState& state, bool vertex, bool pixel);
  void ApplyRasterState(const DeviceState& state, bool transformed, bool hasDepth, bool hasStencil, bool keepAlpha);
  UINT StreamData(const void* data, UINT size);
  bool GammaProgram();
  void UploadGammaRamp(const D3DGAMMARAMP& ramp);
  void WindowSize(int& width, int& height);
  // Waits for the presenting thread to show the last frame it was given.
  void FinishPresent();
  struct PresentJob {
    GLuint texture = 0;
    RECT source{}, destination{};
    int windowHeight = 0;
    bool scaled = false;
    bool resized = false;                            // the window changed size since the last present
    GLuint gammaProgram = 0, gammaTexture = 0;  // the ramp's pass, when there is a ramp
  };
  void ShowOnPresenter(const PresentJob& job);
  // Before a texture is written: the presenting thread may still read it.
  void BeforeWrite(GpuTexture* texture) {
    if (presented_ && texture == presented_) FinishPresent();
  }

  PresentationWindow& window_;
  GLStateCache cache_;
  GLuint vao_ = 0;
  GLuint uniformBuffer_ = 0;
  FixedFunctionUniforms lastUniforms_;
  bool uniformsKnown_ = false;
  GLuint streamBuffer_ = 0;
  UINT streamOffset_ = 0;
  static constexpr UINT kStreamSize = 4u << 20;  // room for the largest draws from user memory
  std::unordered_map<FramebufferKey, GLuint, FramebufferKeyHash> framebuffers_;
  std::unordered_map<SamplerKey, GLuint, SamplerKeyHash> samplers_;
  std::unordered_map<ProgramKey, GLuint, ProgramKeyHash> programs_;
  // Keys whose GLSL comes out the same (materials that each create the same
  // shader, states the generated code does not read) share one GL program:
  // the driver keeps about a megabyte for each program and compiles its
  // variants per program. A program goes with the last key that names it.
  struct LinkedProgram {
    GLuint program = 0;
    unsigned keys = 0;
  };
  std::unordered_map<std::string, LinkedProgram> linked_;  // by the vertex and the pixel stage's GLSL
  std::unordered_map<GLuint, std::string> linkedSource_;   // each program's entry in linked_
  void ReleaseProgram(GLuint program);
  ProgramKey lastKey_;
  GLuint lastProgram_ = 0;
  // The shaders' constant registers, one block each for all programs, and
  // the change of the registers each holds (none before the first upload).
  GLuint vertexConstantBuffer_ = 0, pixelConstantBuffer_ = 0;
  uint64_t vertexConstantsUploaded_ = 0, pixelConstantsUploaded_ = 0;
  bool vertexConstantsKnown_ = false, pixelConstantsKnown_ = false;
  GLuint gammaProgram_ = 0, gammaTexture_ = 0;
  bool anisotropy_ = false;
  int presentedWidth_ = 0, presentedHeight_ = 0;
  BackendCounters counters_;
  std::vector<uint8_t> scratch_;
  std::unique_ptr<GLPresenter> presenter_;
  GpuTexture* presented_ = nullptr;  // the texture the presenting thread is given, until it is shown
};

void GLBackend::FinishPresent() {
  if (!presented_) return;
  presenter_->Finish();
  presented_ = nullptr;
}

// The presenting thread's part of a present: the frame into the window's
// back buffer, through the gamma ramp when there is one, then the swap.
void GLBackend::ShowOnPresenter(const PresentJob& job) {
  const GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The fence reaches the driver's queue now, for the other context to wait on.
  glFlush();
  PresentationWindow& window = window_;
  presenter_->Post([job, drawn, &window](const PresenterObjects& objects) {
    // The window's buffers take its new size when the context is made current again.
    if (job.resized) window.MakePresentContextCurrent();
    while (glClientWaitSync(drawn, 0, 1000000000u) == GL_TIMEOUT_EXPIRED) {
    }
    glDeleteSync(drawn);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const RECT& s = job.source;
    const RECT& d = job.destination;
    if (job.gammaProgram) {
      glUseProgram(job.gammaProgram);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, job.gammaTexture);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, job.texture);
      glBindVertexArray(objects.vertexArray);
      // The window's framebuffer has its origin at the bottom: the program flips.
      glViewport(d.left, job.windowHeight - d.bottom, d.right - d.left, d.bottom - d.top);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindTexture(GL_TEXTURE_2D, 0);
    } else {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, objects.framebuffer);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, job.texture, 0);
      // Source rows run top-down, the window's bottom-up.
      glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, job.windowHeight - d.top, d.right,
                        job.windowHeight - d.bottom, GL_COLOR_BUFFER_BIT, job.scaled ? GL_LINEAR : GL_NEAREST);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    window.SwapPresented();
  });
}

GLBackend::~GLBackend() {
  window_.SetBeforeDestroy(nullptr);
  presenter_.reset();
  window_.MakeCurrent();
  for (auto& f : framebuffers_) glDeleteFramebuffers(1, &f.second);
  for (auto& s : samplers_) glDeleteSamplers(1, &s.second);
  for (auto& p : linked_) glDeleteProgram(p.second.program);
  if (gammaProgram_) glDeleteProgram(gammaProgram_);
  if (gammaTexture_) glDeleteTextures(1, &gammaTexture_);
  glDeleteBuffers(1, &uniformBuffer_);
  glDeleteBuffers(1, &vertexConstantBuffer_);
  glDeleteBuffers(1, &pixelConstantBuffer_);
  glDeleteBuffers(1, &streamBuffer_);
  glDeleteVertexArrays(1, &vao_);
}

bool GLBackend::Initialize(std::string& failure) {
  const int version = epoxy_gl_version();
  if (version < 33) {
    failure = "OpenGL 3.3 is needed";
    return false;
  }
  if (version < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    failure = "clip control (GL 4.5 or ARB_clip_control) is needed";
    return false;
  }
  anisotropy_ = version >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &uniformBuffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(FixedFunctionUniforms), nullptr, GL_DYNAMIC_DRAW);
  glGenBuffers(1, &vertexConstantBuffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, vertexConstantBuffer_);
  glBufferData(GL_UNIFORM_BUFFER, shader::kVertexShaderConstants * 16, nullptr, GL_DYNAMIC_DRAW);
  glGenBuffers(1, &pixelConstantBuffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, pixelConstantBuffer_);
  glBufferData(GL_UNIFORM_BUFFER, shader::kPixelShaderConstants * 16, nullptr, GL_DYNAMIC_DRAW);
  glGenBuffers(1, &streamBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, streamBuffer_);
  glBufferData(GL_ARRAY_BUFFER, kStreamSize, nullptr, GL_STREAM_DRAW);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  cache_.Invalidate();
  static bool logged = false;
  if (!logged) {
    logged = true;
    for (const Workaround& w : kWorkarounds) platform::Log("Direct3D: GL workaround %s: %s\n", w.name, w.reason);
  }
  Direct3D::RecordDriver(CurrentDriverReport());
  if (window_.CreatePresentContext()) {
    presenter_ = std::make_unique<GLPresenter>(window_);
    // A frame still being shown reaches the window before the window goes.
    window_.SetBeforeDestroy([this] { presenter_->Finish(); });
  }
  return true;
}

void GLBackend::ResetStateCache() {
  cache_.Invalidate();
  glBindVertexArray(vao_);
  uniformsKnown_ = false;
  lastProgram_ = 0;
}

BackendCounters GLBackend::Counters() const {
  BackendCounters c = counters_;
  c.stateChanges = cache_.Changes();
  c.stateSkips = cache_.Skips();
  return c;
}

GpuTexture* GLBackend::CreateTexture(const GpuTextureDesc& desc) {
  auto* t = new GLTexture;
  t->desc = desc;
  t->format = FormatOf(desc.format);
  if (!t->format.internal) {
    delete t;
    return nullptr;
  }
  t->target = desc.type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  glGenTextures(1, &t->name);
  cache_.BindTexture(0, t->target, t->name);
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexStorage2D(t->target, GLsizei(desc.levels), t->format.internal, GLsizei(desc.width), GLsizei(desc.height));
  if (glGetError() != GL_NO_ERROR) {
    platform::Log("Direct3D: GL could not make a %ux%u texture of %s\n", desc.width, desc.height,
                  LookupFormat(desc.format)->name);
    cache_.BindTexture(0, t->target, 0);
    glDeleteTextures(1, &t->name);
    delete t;
    return nullptr;
  }
  if (!t->format.depth) glTexParameteriv(t->target, GL_TEXTURE_SWIZZLE_RGBA, t->format.swizzle);
  return t;
}

void GLBackend::DestroyTexture(GpuTexture* texture) {
  GLTexture* t = AsGL(texture);
  if (!t) return;
  BeforeWrite(texture);
  for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
    if (it->first.color == t->name || it->first.depth == t->name) {
      glDeleteFramebuffers(1, &it->second);
      it = framebuffers_.erase(it);
    } else {
      ++it;
    }
  }
  glDeleteTextures(1, &t->name);
  // GL names come back for new objects: the cache must forget this one.
  cache_.Invalidate();
  delete t;
}

void GLBackend::UploadTexture(GpuSurface surface, const RECT& r, const uint8_t* data, UINT pitch) {
  GLTexture* t = AsGL(surface.texture);
  if (!t || t->format.depth) return;
  BeforeWrite(t);
  const GLenum target = t->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface.face : GL_TEXTURE_2D;
  const UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
  cache_.BindTexture(0, t->target, t->name);
  if (t->format.compressed) {
    // Whole block rows, packed.
    const UINT rowBytes = RowPitch(t->desc.format, w), rows = RowCount(t->desc.format, h);
    scratch_.resize(size_t(rowBytes) * rows);
    for (UINT y = 0; y < rows; ++y) memcpy(scratch_.data() + size_t(y) * rowBytes, data + size_t(y) * pitch, rowBytes);
    glCompressedTexSubImage2D(target, GLint(surface.level), r.left, r.top, GLsizei(w), GLsizei(h), t->format.internal,
                              GLsizei(scratch_.size()), scratch_.data());
    return;
  }
  if (t->format.converted) {
    ConvertForUpload(t->desc.format, data, pitch, w, h, scratch_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(target, GLint(surface.level), r.left, r.top, GLsizei(w), GLsizei(h), t->format.format,
                    t->format.type, scratch_.data());
    return;
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / t->format.clientBytes));
  glTexSubImage2D(target, GLint(surface.level), r.left, r.top, GLsizei(w), GLsizei(h), t->format.format,
                  t->format.type, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool GLBackend::ReadTexture(GpuSurface surface, const RECT& r, uint8_t* data, UINT pitch) {
  GLTexture* t = AsGL(surface.texture);
  if (!t || t->format.converted || t->format.depth) return false;
  ++counters_.readBacks;
  const UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
  // A cube face is the layer of its number.
  const GLint layer = t->target == GL_TEXTURE_CUBE_MAP ? GLint(surface.face) : 0;
  if (t->format.compressed) {
    // Whole block rows, packed, then spread to the caller's pitch.
    const UINT rowBytes = RowPitch(t->desc.format, w), rows = RowCount(t->desc.format, h);
    scratch_.resize(size_t(rowBytes) * rows);
    glGetCompressedTextureSubImage(t->name, GLint(surface.level), r.left, r.top, layer, GLsizei(w), GLsizei(h), 1,
                                   GLsizei(scratch_.size()), scratch_.data());
    for (UINT y = 0; y < rows; ++y) memcpy(data + size_t(y) * pitch, scratch_.data() + size_t(y) * rowBytes, rowBytes);
    return true;
  }
  if (!t->desc.renderTarget) {
    // Textures the application fills: straight from the texture's store.
    const size_t bytes = size_t(pitch) * (h - 1) + size_t(w) * t->format.clientBytes;
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / t->format.clientBytes));
    glGetTextureSubImage(t->name, GLint(surface.level), r.left, r.top, layer, GLsizei(w), GLsizei(h), 1,
                         t->format.format, t->format.type, GLsizei(bytes), data);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return true;
  }
  const GLuint fbo = Framebuffer(surface, GpuSurface{});
  cache_.BindReadFramebuffer(fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / t->format.clientBytes));
  glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, t->format.format, t->format.type, data);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return true;
}

GpuBuffer* GLBackend::CreateBuffer(UINT size) {
  auto* b = new GLBuffer;
  b->size = size;
  glGenBuffers(1, &b->name);
  cache_.BindArrayBuffer(b->name);
  glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
  return b;
}

void GLBackend::DestroyBuffer(GpuBuffer* buffer) {
  GLBuffer* b = AsGL(buffer);
  if (!b) return;
  glDeleteBuffers(1, &b->name);
  cache_.Invalidate();
  delete b;
}

void GLBackend::UploadBuffer(GpuBuffer* buffer, UINT offset, UINT size, const void* data, bool discard) {
  GLBuffer* b = AsGL(buffer);
  cache_.BindArrayBuffer(b->name);
  if (discard && offset == 0 && size == b->size) {
    // A fresh store: draws still reading the old one are not waited for.
    glBufferData(GL_ARRAY_BUFFER, size, data, GL_DYNAMIC_DRAW);
  } else {
    glBufferSubData(GL_ARRAY_BUFFER, offset, size, data);
  }
}

void GLBackend::ReadBuffer(GpuBuffer* buffer, UINT offset, UINT size, void* data) {
  GLBuffer* b = AsGL(buffer);
  if (!b || size == 0) return;
  ++counters_.readBacks;
  glGetNamedBufferSubData(b->name, offset, size, data);
}

GLuint GLBackend::Framebuffer(GpuSurface color, GpuSurface depth) {
  GLTexture* c = AsGL(color.texture);
  GLTexture* d = AsGL(depth.texture);
  const FramebufferKey key{c ? c->name : 0, color.face, color.level, d ? d->name : 0};
  auto it = framebuffers_.find(key);
  if (it != framebuffers_.end()) return it->second;
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  cache_.BindDrawFramebuffer(fbo);
  if (c) {
    if (c->target == GL_TEXTURE_CUBE_MAP)
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + color.face,
                             c->name, GLint(color.level));
    else
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->name, GLint(color.level));
  } else {
    glDrawBuffer(GL_NONE);
  }
  if (d)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, d->format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                           GL_TEXTURE_2D, d->name, 0);
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) platform::Log("Direct3D: GL framebuffer incomplete (0x%x)\n", status);
  framebuffers_[key] = fbo;
  return fbo;
}

void GLBackend::BindTarget(GpuSurface color, GpuSurface depth) {
  BeforeWrite(color.texture);
  cache_.BindDrawFramebuffer(Framebuffer(color, depth));
}

GLuint GLBackend::Sampler(const std::array<DWORD, kStageStateCount>& t) {
  const SamplerKey key{{t[D3DTSS_MINFILTER], t[D3DTSS_MAGFILTER], t[D3DTSS_MIPFILTER], t[D3DTSS_ADDRESSU],
                        t[D3DTSS_ADDRESSV], t[D3DTSS_ADDRESSW], t[D3DTSS_BORDERCOLOR], t[D3DTSS_MIPMAPLODBIAS],
                        t[D3DTSS_MAXMIPLEVEL] | (t[D3DTSS_MAXANISOTROPY] << 16)}};
  auto it = samplers_.find(key);
  if (it != samplers_.end()) return it->second;
  GLuint s = 0;
  glGenSamplers(1, &s);
  const DWORD minF = t[D3DTSS_MINFILTER], magF = t[D3DTSS_MAGFILTER], mipF = t[D3DTSS_MIPFILTER];
  const bool minLinear = minF == D3DTEXF_LINEAR || minF == D3DTEXF_ANISOTROPIC;
  GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
  if (mipF == D3DTEXF_POINT) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  if (mipF == D3DTEXF_LINEAR) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(min));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER,
                      (magF == D3DTEXF_LINEAR || magF == D3DTEXF_ANISOTROPIC) ? GL_LINEAR : GL_NEAREST);
  if (anisotropy_ && (minF == D3DTEXF_ANISOTROPIC || magF == D3DTEXF_ANISOTROPIC))
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, float(std::max<DWORD>(1, t[D3DTSS_MAXANISOTROPY])));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(AddressMode(t[D3DTSS_ADDRESSU])));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(AddressMode(t[D3DTSS_ADDRESSV])));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GLint(AddressMode(t[D3DTSS_ADDRESSW])));
  const DWORD b = t[D3DTSS_BORDERCOLOR];
  const float border[4] = {float((b >> 16) & 0xFF) / 255.0f, float((b >> 8) & 0xFF) / 255.0f, float(b & 0xFF) / 255.0f,
                           float(b >> 24) / 255.0f};
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, AsFloat(t[D3DTSS_MIPMAPLODBIAS]));
  // MAXMIPLEVEL names the largest level used.
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, float(t[D3DTSS_MAXMIPLEVEL]));
  samplers_[key] = s;
  return s;
}

GLuint GLBackend::Program(const ProgramKey& key, const DrawCommand& command) {
  if (lastProgram_ && key == lastKey_) {
    ++counters_.programCacheHits;
    return lastProgram_;
  }
  auto it = programs_.find(key);
  GLuint program = 0;
  if (it != programs_.end()) {
    ++counters_.programCacheHits;
    program = it->second;
  } else {
    std::string log, vertex, pixel;
    GenerateProgram(key, command, vertex, pixel);
    std::string source = vertex;
    source += '\0';
    source += pixel;
    if (auto same = linked_.find(source); same != linked_.end()) {
      ++counters_.programCacheHits;
      ++same->second.keys;
      programs_[key] = program = same->second.program;
      lastKey_ = key;
      lastProgram_ = program;
      return program;
    }
    program = LinkProgram(vertex, pixel, log);
    ++counters_.programBuilds;
    if (!program) {
      platform::Log("Direct3D: generated program failed: %s\n%s\n%s\n", log.c_str(), vertex.c_str(), pixel.c_str());
      programs_[key] = 0;
      return 0;
    }
    linked_[source] = LinkedProgram{program, 1};
    linkedSource_[program] = std::move(source);
    const char* const blocks[] = {"FixedFunction", "VertexConstants", "PixelConstants"};
    for (GLuint binding = 0; binding < 3; ++binding) {
      const GLuint block = glGetUniformBlockIndex(program, blocks[binding]);
      if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, binding);
    }
    cache_.UseProgram(program);
    for (int i = 0; i < kStageCount; ++i) {
      const std::string name = "u_texture" + std::to_string(i);
      const GLint location = glGetUniformLocation(program, name.c_str());
      if (location >= 0) glUniform1i(location, i);
    }
    programs_[key] = program;
  }
  lastKey_ = key;
  lastProgram_ = program;
  return program;
}

// The constant registers changed since their last upload: once for all the
// programs that read them, the registers from the first to the last changed.
// Pixel shader constants go up clamped as every pixel shader reads them.
void GLBackend::UploadShaderConstants(const DeviceState& s, bool vertex, bool pixel) {
  if (vertex && !(vertexConstantsKnown_ && vertexConstantsUploaded_ == s.vertexConstantsVersion)) {
    UINT first = 0, end = UINT(s.vertexConstants.size());
    if (vertexConstantsKnown_) ChangedSince(s.vertexConstantChanged, vertexConstantsUploaded_, first, end);
    glBindBuffer(GL_UNIFORM_BUFFER, vertexConstantBuffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(first * 16), GLsizeiptr((end - first) * 16),
                    s.vertexConstants[first].data());
    vertexConstantsUploaded_ = s.vertexConstantsVersion;
    vertexConstantsKnown_ = true;
    ++counters_.uniformUploads;
  }
  if (pixel && !(pixelConstantsKnown_ && pixelConstantsUploaded_ == s.pixelConstantsVersion)) {
    UINT first = 0, end = UINT(s.pixelConstants.size());
    if (pixelConstantsKnown_) ChangedSince(s.pixelConstantChanged, pixelConstantsUploaded_, first, end);
    float clamped[shader::kPixelShaderConstants][4];
    for (UINT i = first; i < end; ++i)
      for (int lane = 0; lane < 4; ++lane) clamped[i][lane] = shader::ClampPixelConstant(s.pixelConstants[i][lane]);
    glBindBuffer(GL_UNIFORM_BUFFER, pixelConstantBuffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(first * 16), GLsizeiptr((end - first) * 16), clamped[first]);
    pixelConstantsUploaded_ = s.pixelConstantsVersion;
    pixelConstantsKnown_ = true;
    ++counters_.uniformUploads;
  }
}

bool GLBackend::PrepareProgram(const DrawCommand& command) {
  window_.MakeCurrent();
  return Program(BuildProgramKey(command), command) != 0;
}

bool GLBackend::CheckShader(const shader::ShaderCode& code, std::string& log) {
  window_.MakeCurrent();
  std::string source;
  if (code.stage == shader::Stage::Vertex) {
    source = shader::VertexShaderStage(code, false);
  } else {
    shader::PixelShaderKey key;
    for (int stage = 0; stage < kStageCount; ++stage)
      if (code.samplersUsed & (1 << stage)) key.textures[stage] = shader::SamplerKind::Texture2D;
    source = shader::PixelShaderStage(code, key, PixelStageKey{});
  }
  const GLuint object =
      CompileShader(code.stage == shader::Stage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, source, log);
  if (!object) {
    log += "\n" + source;
    return false;
  }
  glDeleteShader(object);
  return true;
}

void GLBackend::ForgetShader(uint32_t serial) {
  window_.MakeCurrent();
  bool any = false;
  for (auto it = programs_.begin(); it != programs_.end();) {
    if (it->first.vertexShader != serial && it->first.pixelShader != serial) {
      ++it;
      continue;
    }
    if (it->second) ReleaseProgram(it->second);
    it = programs_.erase(it);
    any = true;
  }
  if (any) {
    // The deleted name may come back for another program: the cache must not think it bound.
    cache_.UseProgram(0);
    lastProgram_ = 0;
  }
}

void GLBackend::ReleaseProgram(GLuint program) {
  const auto source = linkedSource_.find(program);
  if (source == linkedSource_.end()) return;
  const auto entry = linked_.find(source->second);
  if (entry != linked_.end() && --entry->second.keys > 0) return;
  if (entry != linked_.end()) linked_.erase(entry);
  linkedSource_.erase(source);
  glDeleteProgram(program);
}

UINT GLBackend::StreamData(const void* data, UINT size) {
  const UINT aligned = (size + 255) & ~255u;
  cache_.BindArrayBuffer(streamBuffer_);
  if (aligned > kStreamSize) {
    glBufferData(GL_ARRAY_BUFFER, aligned, nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, size, data);
    streamOffset_ = kStreamSize;  // the next write starts a fresh store
    return 0;
  }
  if (streamOffset_ + aligned > kStreamSize) {
    // A fresh store instead of waiting for draws still reading the old one.
    glBufferData(GL_ARRAY_BUFFER, kStreamSize, nullptr, GL_STREAM_DRAW);
    streamOffset_ = 0;
  }
  const UINT offset = streamOffset_;
  glBufferSubData(GL_ARRAY_BUFFER, offset, size, data);
  streamOffset_ += aligned;
  return offset;
}

// keepAlpha: the target's format has no alpha (X8R8G8B8 and the like), whose
// unused bits stay at 1 as Direct3D keeps them.
void GLBackend::ApplyRasterState(const DeviceState& s, bool transformed, bool hasDepth, bool hasStencil,
                                 bool keepAlpha) {
  const auto& rs = s.renderStates;
  const D3DVIEWPORT8& vp = s.viewport;
  cache_.Viewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
  // Pre-transformed vertices carry their final depth.
  if (transformed)
    cache_.DepthRange(0.0f, 1.0f);
  else
    cache_.DepthRange(vp.MinZ, vp.MaxZ);
  cache_.Enable(GLStateCache::kScissorTest, false);

  const bool depthTest = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  cache_.Enable(GLStateCache::kDepthTest, depthTest);
  // Without a depth test, pre-transformed vertices are drawn whatever their
  // z; with one, z outside 0..1 is clipped (measured on the reference).
  cache_.Enable(GLStateCache::kDepthClamp, transformed && !depthTest);
  if (depthTest) {
    cache_.DepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    cache_.DepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
  }

  const bool stencil = hasStencil && rs[D3DRS_STENCILENABLE] != 0;
  cache_.Enable(GLStateCache::kStencilTest, stencil);
  if (stencil) {
    cache_.StencilFunc(CompareFunc(rs[D3DRS_STENCILFUNC]), GLint(rs[D3DRS_STENCILREF]), rs[D3DRS_STENCILMASK]);
    cache_.StencilOp(StencilOperation(rs[D3DRS_STENCILFAIL]), StencilOperation(rs[D3DRS_STENCILZFAIL]),
                     StencilOperation(rs[D3DRS_STENCILPASS]));
    cache_.StencilMask(rs[D3DRS_STENCILWRITEMASK]);
  }

  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  cache_.Enable(GLStateCache::kBlend, blend);
  if (blend) {
    GLenum src = BlendFactor(rs[D3DRS_SRCBLEND]), dst = BlendFactor(rs[D3DRS_DESTBLEND]);
    if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA) src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
    if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA) src = GL_ONE_MINUS_SRC_ALPHA, dst = GL_SRC_ALPHA;
    cache_.BlendFunc(src, dst);
    cache_.BlendEquation(BlendOperation(rs[D3DRS_BLENDOP]));
  }
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
  cache_.ColorMask(mask & 1, mask & 2, mask & 4, (mask & 8) && !keepAlpha);

  const DWORD cull = rs[D3DRS_CULLMODE];
  cache_.Enable(GLStateCache::kCullFace, cull == D3DCULL_CW || cull == D3DCULL_CCW);
  if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
    // Front faces are the ones Direct3D keeps; see kWorkarounds.
    cache_.FrontFace(GL_CCW);
    cache_.CullFace(cull == D3DCULL_CCW ? GL_FRONT : GL_BACK);
  }
  switch (rs[D3DRS_FILLMODE]) {
    case D3DFILL_POINT: cache_.PolygonMode(GL_POINT); break;
    case D3DFILL_WIREFRAME: cache_.PolygonMode(GL_LINE); break;
    default: cache_.PolygonMode(GL_FILL); break;
  }
  // Each step of Z bias pulls a polygon two depth units towards the viewer.
  const float bias = float(std::min<DWORD>(rs[D3DRS_ZBIAS], 16));
  cache_.Enable(GLStateCache::kPolygonOffsetFill, bias > 0);
  cache_.Enable(GLStateCache::kPolygonOffsetLine, bias > 0);
  cache_.Enable(GLStateCache::kPolygonOffsetPoint, bias > 0);
  if (bias > 0) cache_.PolygonOffset(0.0f, -2.0f * bias);
  cache_.ProvokingVertex(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FIRST_VERTEX_CONVENTION
                                                              : GL_LAST_VERTEX_CONVENTION);
}

void GLBackend::Draw(const DrawCommand& c) {
  const DeviceState& s = *c.state;
  const bool transformed = c.layout->positionTransformed;
  const ProgramKey key = BuildProgramKey(c);
  const GLuint program = Program(key, c);
  if (!program) return;
  cache_.UseProgram(program);
  UploadShaderConstants(s, key.vertexShader != 0, key.pixelShader != 0);
  if (key.vertexShader) cache_.BindUniformBuffer(1, vertexConstantBuffer_);
  if (key.pixelShader) cache_.BindUniformBuffer(2, pixelConstantBuffer_);

  // With a vertex shader only the part every program reads is built; the
  // fixed-function vertex stage's part keeps what it last had, so that
  // transforms and lights set for later fixed-function draws cause no upload.
  FixedFunctionUniforms uniforms;
  if (!key.vertexShader || !uniformsKnown_) {
    BuildFixedFunctionUniforms(s, key.vertex, uniforms);
  } else {
    uniforms = lastUniforms_;
    BuildSharedUniforms(s, uniforms);
  }
  cache_.BindUniformBuffer(0, uniformBuffer_);
  if (!uniformsKnown_ || memcmp(&uniforms, &lastUniforms_, sizeof(uniforms)) != 0) {
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(uniforms), &uniforms);
    lastUniforms_ = uniforms;
    uniformsKnown_ = true;
    ++counters_.uniformUploads;
  }

  GLTexture* depth = AsGL(c.depth.texture);
  BindTarget(c.target, c.depth);
  GLTexture* target = AsGL(c.target.texture);
  ApplyRasterState(s, transformed, depth != nullptr, depth && depth->format.stencil,
                   target && target->format.swizzle[3] == GL_ONE);
  for (int i = 0; i < 6; ++i)
    cache_.Enable(GLStateCache::Cap(GLStateCache::kClipDistance0 + i), (key.vertex.clipPlanes >> i) & 1);

  for (int i = 0; i < kStageCount; ++i) {
    // A pixel shader samples the stages its code names; the stages run only up to the first disabled one.
    const bool sampled = c.pixelCode ? (c.pixelCode->samplersUsed >> i) & 1
                                     : i < key.pixel.stageCount && key.pixel.stages[i].texture != TextureKind::None;
    if (!sampled || !c.textures[i]) continue;
    GLTexture* t = AsGL(c.textures[i]);
    cache_.BindTexture(GLuint(i), t->target, t->name);
    cache_.BindSampler(GLuint(i), Sampler(s.stageStates[i]));
  }

  // Vertex input: one attribute per element, at its register's location.
  bool used[16] = {};
  UINT streamBase[kStreamCount] = {};
  GLuint streamName[kStreamCount] = {};
  for (int i = 0; i < kStreamCount; ++i) {
    const StreamBinding& b = c.streams[i];
    if (b.buffer) {
      streamName[i] = AsGL(b.buffer)->name;
      streamBase[i] = b.offset;
    } else if (b.data) {
      streamName[i] = streamBuffer_;
      streamBase[i] = StreamData(b.data, b.dataSize);
    }
  }
  for (const VertexElement& e : c.layout->elements) {
    GLStateCache::Attribute a;
    a.enabled = true;
    a.buffer = streamName[e.stream];
    a.stride = GLsizei(c.streams[e.stream].stride);
    a.offset = streamBase[e.stream] + e.offset;
    switch (e.type) {
      case D3DVSDT_D3DCOLOR: a.size = GL_BGRA, a.type = GL_UNSIGNED_BYTE, a.normalized = true; break;
      case D3DVSDT_UBYTE4: a.size = 4, a.type = GL_UNSIGNED_BYTE; break;
      case D3DVSDT_SHORT2: a.size = 2, a.type = GL_SHORT; break;
      case D3DVSDT_SHORT4: a.size = 4, a.type = GL_SHORT; break;
      default: a.size = GLint(e.type + 1), a.type = GL_FLOAT; break;
    }
    if (e.reg < 16) {
      used[e.reg] = true;
      cache_.VertexAttribute(e.reg, a);
    }
  }
  for (GLuint location = 0; location < 16; ++location)
    if (!used[location]) cache_.VertexAttribute(location, GLStateCache::Attribute{});

  static const GLenum kModes[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                                  GL_TRIANGLE_FAN};
  const GLenum mode = kModes[std::min<int>(c.primitive, 6)];
  if (c.indexed) {
    const UINT indexSize = c.index32 ? 4 : 2;
    const GLenum type = c.index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    uintptr_t offset = 0;
    if (c.indexBuffer) {
      cache_.BindElementBuffer(AsGL(c.indexBuffer)->name);
      offset = uintptr_t(c.startIndex) * indexSize;
    } else {
      const UINT start = StreamData(c.indexData, c.vertexCount * indexSize);
      cache_.BindElementBuffer(streamBuffer_);
      offset = start;
    }
    glDrawElementsBaseVertex(mode, GLsizei(c.vertexCount), type, reinterpret_cast<const void*>(offset), c.baseVertex);
  } else {
    glDrawArrays(mode, GLint(c.startVertex), GLsizei(c.vertexCount));
  }
  ++counters_.draws;
}

void GLBackend::Clear(const ClearCommand& c) {
  GLTexture* depth = AsGL(c.depth.texture);
  BindTarget(c.target, c.depth);
  GLbitfield bits = 0;
  if (c.flags & D3DCLEAR_TARGET) {
    bits |= GL_COLOR_BUFFER_BIT;
    cache_.ColorMask(true, true, true, true);
    GLTexture* target = AsGL(c.target.texture);
    const bool noAlpha = target && target->format.swizzle[3] == GL_ONE;
    cache_.ClearColor(float((c.color >> 16) & 0xFF) / 255.0f, float((c.color >> 8) & 0xFF) / 255.0f,
                      float(c.color & 0xFF) / 255.0f, noAlpha ? 1.0f : float(c.color >> 24) / 255.0f);
  }
  if ((c.flags & D3DCLEAR_ZBUFFER) && depth) {
    bits |= GL_DEPTH_BUFFER_BIT;
    cache_.DepthMask(true);
    cache_.ClearDepth(c.z);
  }
  if ((c.flags & D3DCLEAR_STENCIL) && depth && depth->format.stencil) {
    bits |= GL_STENCIL_BUFFER_BIT;
    cache_.StencilMask(0xFFFFFFFF);
    cache_.ClearStencil(GLint(c.stencil & 0xFF));
  }
  if (!bits) return;
  // Clears cover the viewport, cut to the rectangles when there are any.
  const RECT viewport = {LONG(c.viewport.X), LONG(c.viewport.Y), LONG(c.viewport.X + c.viewport.Width),
                         LONG(c.viewport.Y + c.viewport.Height)};
  cache_.Enable(GLStateCache::kScissorTest, true);
  const auto clearRect = [&](const RECT& r) {
    const LONG l = std::max(r.left, viewport.left), t = std::max(r.top, viewport.top);
    const LONG rr = std::min(r.right, viewport.right), b = std::min(r.bottom, viewport.bottom);
    if (rr <= l || b <= t) return;
    cache_.Scissor(l, t, rr - l, b - t);
    glClear(bits);
  };
  if (c.rectCount == 0) {
    clearRect(viewport);
  } else {
    for (DWORD i = 0; i < c.rectCount; ++i)
      clearRect(RECT{c.rects[i].x1, c.rects[i].y1, c.rects[i].x2, c.rects[i].y2});
  }
}

bool GLBackend::CopySurface(GpuSurface source, const RECT& r, GpuSurface destination, POINT p) {
  GLTexture* s = AsGL(source.texture);
  GLTexture* d = AsGL(destination.texture);
  if (!s || !d || s->format.internal != d->format.internal) return false;
  BeforeWrite(d);
  if (!s->format.depth && !s->format.compressed) {
    // See kWorkarounds: colour images copy through framebuffers.
    cache_.BindReadFramebuffer(Framebuffer(source, GpuSurface{}));
    cache_.BindDrawFramebuffer(Framebuffer(destination, GpuSurface{}));
    cache_.Enable(GLStateCache::kScissorTest, false);
    glBlitFramebuffer(r.left, r.top, r.right, r.bottom, p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top),
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return true;
  }
  glCopyImageSubData(s->name, s->target, GLint(source.level), r.left, r.top, GLint(source.face), d->name, d->target,
                     GLint(destination.level), p.x, p.y, GLint(destination.face), r.right - r.left, r.bottom - r.top, 1);
  return true;
}

bool GLBackend::GammaProgram() {
  if (gammaProgram_) return true;
  const char* vertex = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
  const char* pixel = R"(#version 330 core
uniform sampler2D frame;
uniform sampler2D ramp;
in vec2 uv;
out vec4 color;
void main() {
  vec3 c = texture(frame, vec2(uv.x, 1.0 - uv.y)).rgb;
  ivec3 i = ivec3(clamp(c, 0.0, 1.0) * 255.0 + 0.5);
  color = vec4(texelFetch(ramp, ivec2(i.r, 0), 0).r, texelFetch(ramp, ivec2(i.g, 1), 0).r,
               texelFetch(ramp, ivec2(i.b, 2), 0).r, 1.0);
}
)";
  std::string log;
  gammaProgram_ = LinkProgram(vertex, pixel, log);
  if (!gammaProgram_) {
    platform::Log("Direct3D: gamma program failed: %s\n", log.c_str());
    return false;
  }
  cache_.UseProgram(gammaProgram_);
  glUniform1i(glGetUniformLocation(gammaProgram_, "frame"), 0);
  glUniform1i(glGetUniformLocation(gammaProgram_, "ramp"), 1);
  glGenTextures(1, &gammaTexture_);
  cache_.BindTexture(1, GL_TEXTURE_2D, gammaTexture_);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_R16, 256, 3);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return true;
}

// The ramp as a 256 x 3 table, one row per channel.
void GLBackend::UploadGammaRamp(const D3DGAMMARAMP& ramp) {
  cache_.BindTexture(1, GL_TEXTURE_2D, gammaTexture_);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RED, GL_UNSIGNED_SHORT, ramp.red);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 1, 256, 1, GL_RED, GL_UNSIGNED_SHORT, ramp.green);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 2, 256, 1, GL_RED, GL_UNSIGNED_SHORT, ramp.blue);
}

void GLBackend::WindowSize(int& width, int& height) {
  window_.DrawableSize(width, height);
  // A window of another program is asked for its size each time: its size
  // events go to that program.
  if (!window_.SizeFromEvents()) {
    ++counters_.drawableQueries;
    window_.SizeOnServer(width, height);
  }
}

bool GLBackend::Present(GpuSurface backBuffer, const RECT* sourceRect, const RECT* destRect,
                        const D3DGAMMARAMP* ramp) {
  GLTexture* t = AsGL(backBuffer.texture);
  int windowWidth = 0, windowHeight = 0;
  WindowSize(windowWidth, windowHeight);
  const RECT src = sourceRect ? *sourceRect : RECT{0, 0, LONG(t->desc.width), LONG(t->desc.height)};
  const RECT dst = destRect ? *destRect : RECT{0, 0, windowWidth, windowHeight};
  // The frame before is on the window before this one goes: its texture may
  // be drawn into next, and the ramp's table is written again.
  FinishPresent();
  const bool resized = windowWidth != presentedWidth_ || windowHeight != presentedHeight_;
  presentedWidth_ = windowWidth, presentedHeight_ = windowHeight;
  const bool scaled = (src.right - src.left) != (dst.right - dst.left) || (src.bottom - src.top) != (dst.bottom - dst.top);
  if (presenter_) {
    PresentJob job;
    job.texture = t->name;
    job.source = src, job.destination = dst;
    job.windowHeight = windowHeight;
    job.scaled = scaled;
    job.resized = resized;
    if (ramp && GammaProgram()) {
      UploadGammaRamp(*ramp);
      job.gammaProgram = gammaProgram_, job.gammaTexture = gammaTexture_;
    }
    presented_ = t;
    ShowOnPresenter(job);
    ++counters_.threadedPresents;
    return true;
  }
  if (resized) {
    // A resized window (full screen entered or left) gets its GL buffers
    // at the size it has now before it is drawn into.
    window_.MakeCurrent(true);
  }
  cache_.BindDrawFramebuffer(0);
  cache_.Enable(GLStateCache::kScissorTest, false);
  cache_.ColorMask(true, true, true, true);
  if (ramp && GammaProgram()) {
    UploadGammaRamp(*ramp);
    cache_.BindTexture(0, GL_TEXTURE_2D, t->name);
    cache_.BindSampler(0, 0);
    cache_.BindSampler(1, 0);
    cache_.UseProgram(gammaProgram_);
    cache_.Enable(GLStateCache::kBlend, false);
    cache_.Enable(GLStateCache::kDepthTest, false);
    cache_.Enable(GLStateCache::kStencilTest, false);
    cache_.Enable(GLStateCache::kCullFace, false);
    cache_.PolygonMode(GL_FILL);
    // The window's framebuffer has its origin at the bottom: the program flips.
    cache_.Viewport(dst.left, windowHeight - dst.bottom, dst.right - dst.left, dst.bottom - dst.top);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  } else {
    cache_.BindReadFramebuffer(Framebuffer(backBuffer, GpuSurface{}));
    // Source rows run top-down, the window's bottom-up.
    glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, windowHeight - dst.top, dst.right,
                      windowHeight - dst.bottom, GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
  }
  window_.Swap();
  return true;
}

bool GLBackend::ReadWindowPixel(int x, int y, DWORD* color) {
  FinishPresent();
  int width = 0, height = 0;
  WindowSize(width, height);
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  // The window's back buffer still holds the presented frame: swaps copy it
  // out with Mesa's software driver (the front buffer is the X window's, not
  // GL's). Tests only; other drivers may have dropped it. It is read by the
  // context that presents.
  unsigned char rgba[4] = {0, 0, 0, 0};
  bool read = false;
  const auto readPixel = [&] {
    glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    read = glGetError() == GL_NO_ERROR;
  };
  if (presenter_) {
    presenter_->Post([&](const PresenterObjects&) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      readPixel();
    });
    presenter_->Finish();
  } else {
    cache_.BindReadFramebuffer(0);
    readPixel();
  }
  *color = 0xFF000000u | DWORD(rgba[0]) << 16 | DWORD(rgba[1]) << 8 | DWORD(rgba[2]);
  return read;
}

}  // namespace

std::unique_ptr<Backend> CreateGLBackend(PresentationWindow& window, std::string& failure) {
  auto backend = std::make_unique<GLBackend>(window);
  if (!backend->Initialize(failure)) return nullptr;
  return backend;
}

// Learns the driver's name without a device: a hidden window's context.
void ProbeDriver() {
  std::unique_ptr<PresentationWindow> window = PresentationWindow::CreateHidden();
  std::string failure;
  if (!window || !window->CreateContext(failure)) return;
  window->MakeCurrent();
  Direct3D::RecordDriver(CurrentDriverReport());
}

}  // namespace d3d8
