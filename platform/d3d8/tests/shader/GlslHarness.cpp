#include "shader/GlslHarness.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/window.h"

namespace d3d8::shader::testing {

Vec4 TestTexture::Sample(float u, float v, float w) const {
  auto Index = [&](float coordinate) { return std::clamp(int(std::floor(coordinate * float(size))), 0, size - 1); };
  switch (kind) {
    case SamplerKind::None: return {0, 0, 0, 1};
    case SamplerKind::Texture2D: return texels[size_t(Index(v) * size + Index(u))];
    case SamplerKind::Volume: return texels[size_t((Index(w) * size + Index(v)) * size + Index(u))];
    case SamplerKind::Cube: {
      // The major axis picks the face; (s, t) on it as OpenGL and Direct3D define them.
      const float ax = std::fabs(u), ay = std::fabs(v), az = std::fabs(w);
      int face;
      float sc, tc, ma;
      if (ax >= ay && ax >= az) {
        face = u >= 0 ? 0 : 1, ma = ax, sc = u >= 0 ? -w : w, tc = -v;
      } else if (ay >= az) {
        face = v >= 0 ? 2 : 3, ma = ay, sc = u, tc = v >= 0 ? w : -w;
      } else {
        face = w >= 0 ? 4 : 5, ma = az, sc = w >= 0 ? u : -u, tc = -v;
      }
      const float s = (sc / ma + 1) / 2, t = (tc / ma + 1) / 2;
      return texels[size_t((face * size + Index(t)) * size + Index(s))];
    }
  }
  return {};
}

void BindEvaluatorTextures(PixelCase& c) {
  const TestTexture* const* textures = c.textures;
  c.input.sample = [textures](int stage, float u, float v, float w) -> Vec4 {
    if (!textures[stage]) return {0, 0, 0, 1};
    return textures[stage]->Sample(u, v, w);
  };
}

namespace {

constexpr int kTile = 4;         // pixels per case tile side
constexpr int kTargetSize = 128;  // render target side: 32 x 32 tiles
constexpr int kTilesPerSide = kTargetSize / kTile;
// What a killed pixel leaves in the target.
constexpr float kCleared = -1234.0f;

const char kVersion[] = "#version 330 core\n";

bool Compile(GLuint shader, const std::string& source, std::string* error) {
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return true;
  char log[4096] = {};
  glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
  *error = std::string("compile: ") + log + "\n" + source;
  return false;
}

// A linked program of the two sources, 0 with `error`.
GLuint Link(const std::string& vertex, const std::string& fragment, const std::vector<const char*>& feedback,
            std::string* error) {
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  GLuint program = 0;
  if (Compile(vs, vertex, error) && Compile(fs, fragment, error)) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    if (!feedback.empty())
      glTransformFeedbackVaryings(program, GLsizei(feedback.size()), feedback.data(), GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[4096] = {};
      glGetProgramInfoLog(program, sizeof(log), nullptr, log);
      *error = std::string("link: ") + log;
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

}  // namespace

struct GlslHarness::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint vao = 0;
  GLuint feedback = 0;
  GLuint framebuffer = 0, color = 0, depth = 0;
  std::vector<std::pair<const TestTexture*, GLuint>> textures;

  ~Impl() {
    if (context) {
      for (auto& t : textures) glDeleteTextures(1, &t.second);
      glDeleteTextures(1, &color);
      glDeleteTextures(1, &depth);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteBuffers(1, &feedback);
      glDeleteVertexArrays(1, &vao);
      SDL_GL_DeleteContext(context);
    }
    // SDL itself stays up: the process shuts it down at exit, keeping the
    // GL driver mapped so that the driver's own buffers are not reported as
    // leaks of an unknown module.
    if (window) SDL_DestroyWindow(window);
  }

  GLuint Texture(const TestTexture* texture) {
    for (auto& t : textures)
      if (t.first == texture) return t.second;
    GLuint id = 0;
    glGenTextures(1, &id);
    const GLenum target = texture->kind == SamplerKind::Cube     ? GL_TEXTURE_CUBE_MAP
                          : texture->kind == SamplerKind::Volume ? GL_TEXTURE_3D
                                                                 : GL_TEXTURE_2D;
    glBindTexture(target, id);
    const int n = texture->size;
    const float* data = texture->texels[0].data();
    if (target == GL_TEXTURE_2D) glTexImage2D(target, 0, GL_RGBA32F, n, n, 0, GL_RGBA, GL_FLOAT, data);
    if (target == GL_TEXTURE_3D) glTexImage3D(target, 0, GL_RGBA32F, n, n, n, 0, GL_RGBA, GL_FLOAT, data);
    if (target == GL_TEXTURE_CUBE_MAP)
      for (int face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, n, n, 0, GL_RGBA, GL_FLOAT,
                     data + size_t(face) * n * n * 4);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    textures.emplace_back(texture, id);
    return id;
  }
};

std::unique_ptr<GlslHarness> GlslHarness::Create(std::string* why) {
  auto impl = std::make_unique<Impl>();
  if (!win32::StartVideo()) {
    *why = std::string("no video: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  impl->window = SDL_CreateWindow("shader harness", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (impl->window) impl->context = SDL_GL_CreateContext(impl->window);
  if (!impl->context) {
    *why = std::string("no GL context: ") + SDL_GetError();
    return nullptr;
  }
  glGenVertexArrays(1, &impl->vao);
  glBindVertexArray(impl->vao);
  glGenBuffers(1, &impl->feedback);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, impl->feedback);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 64 * sizeof(float), nullptr, GL_DYNAMIC_READ);

  glGenTextures(1, &impl->color);
  glBindTexture(GL_TEXTURE_2D, impl->color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kTargetSize, kTargetSize, 0, GL_RGBA, GL_FLOAT, nullptr);
  glGenTextures(1, &impl->depth);
  glBindTexture(GL_TEXTURE_2D, impl->depth);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, kTargetSize, kTargetSize, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
               nullptr);
  glGenFramebuffers(1, &impl->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, impl->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, impl->color, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, impl->depth, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *why = "float render target not complete";
    return nullptr;
  }
  return std::unique_ptr<GlslHarness>(new GlslHarness(std::move(impl)));
}

GlslHarness::GlslHarness(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlslHarness::~GlslHarness() = default;

bool GlslHarness::RunVertex(const ShaderCode& code, const Vec4* constants, const Vec4* inputs, VertexOutput* out,
                            std::string* error) {
  const std::string vertex = std::string(kVersion) + "uniform vec4 d3d_vc[96];\n" + TranslateVertexShader(code) +
                             "out vec4 tfPos, tfD0, tfD1;\nout vec4 tfT[8];\nout vec2 tfFogPts;\n"
                             "void main() {\n"
                             "  vec4 t[8]; float fog, pts;\n"
                             "  d3d_VertexShader(tfPos, tfD0, tfD1, t, fog, pts);\n"
                             "  tfT = t; tfFogPts = vec2(fog, pts); gl_Position = vec4(0.0);\n"
                             "}\n";
  const std::string fragment = std::string(kVersion) + "out vec4 color;\nvoid main() { color = vec4(0.0); }\n";
  const std::vector<const char*> feedback = {"tfPos",  "tfD0",   "tfD1",   "tfT[0]", "tfT[1]", "tfT[2]", "tfT[3]",
                                             "tfT[4]", "tfT[5]", "tfT[6]", "tfT[7]", "tfFogPts"};
  const GLuint program = Link(vertex, fragment, feedback, error);
  if (!program) return false;
  glUseProgram(program);
  // The shader's def constants go into the registers, as the device loads them when the shader is set.
  std::vector<Vec4> registers(constants, constants + kVertexShaderConstants);
  for (const Instruction& in : code.instructions)
    if (in.opcode == D3DSIO_DEF) memcpy(registers[in.dst.index].data(), in.value, sizeof(in.value));
  glUniform4fv(glGetUniformLocation(program, "d3d_vc"), kVertexShaderConstants, registers[0].data());
  for (int i = 0; i < 16; ++i) glVertexAttrib4fv(GLuint(i), inputs[i].data());
  glEnable(GL_RASTERIZER_DISCARD);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, impl_->feedback);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 0, 1);
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  float captured[46] = {};
  glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof(captured), captured);
  glUseProgram(0);
  glDeleteProgram(program);
  memcpy(out->position.data(), captured, 16);
  memcpy(out->diffuse.data(), captured + 4, 16);
  memcpy(out->specular.data(), captured + 8, 16);
  for (int i = 0; i < 8; ++i) memcpy(out->tex[i].data(), captured + 12 + 4 * i, 16);
  out->fog = captured[44];
  out->pointSize = captured[45];
  if (glGetError() != GL_NO_ERROR) {
    *error = "GL error";
    return false;
  }
  return true;
}

namespace {
// The eight coordinate varyings the translated pixel shaders name.
std::string TexCoordVaryings(const char* direction) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += std::string(direction) + " vec4 v_texcoord" + std::to_string(i) + ";\n";
  return text;
}
}  // namespace

void GlslHarness::RunPixelCases(std::vector<PixelCase>& cases) {
  // Each case is a quad over its tile; its inputs are uniforms the frame hands on as varyings.
  const std::string vertex = std::string(kVersion) +
                             "uniform vec4 tile;\nuniform vec4 diffuse, specular;\nuniform vec4 tex[8];\n"
                             "out vec4 v_diffuse, v_specular;\n" + TexCoordVaryings("out") +
                             "void main() {\n"
                             "  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                             "  gl_Position = vec4(mix(tile.xy, tile.zw, corner), 0.5, 1.0);\n"
                             "  v_diffuse = diffuse; v_specular = specular;\n"
                             "  v_texcoord0 = tex[0]; v_texcoord1 = tex[1]; v_texcoord2 = tex[2]; v_texcoord3 = tex[3];\n"
                             "  v_texcoord4 = tex[4]; v_texcoord5 = tex[5]; v_texcoord6 = tex[6]; v_texcoord7 = tex[7];\n"
                             "}\n";
  glBindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);
  glViewport(0, 0, kTargetSize, kTargetSize);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  for (size_t first = 0; first < cases.size(); first += kTilesPerSide * kTilesPerSide) {
    const size_t last = std::min(cases.size(), first + kTilesPerSide * kTilesPerSide);
    glClearColor(kCleared, kCleared, kCleared, kCleared);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (size_t i = first; i < last; ++i) {
      PixelCase& c = cases[i];
      PixelShaderKey key;
      for (int stage = 0; stage < 8; ++stage) {
        key.textures[stage] = c.textures[stage] ? c.textures[stage]->kind : SamplerKind::None;
        key.projectDivide[stage] = c.input.projectDivide[stage];
      }
      const std::string fragment = std::string(kVersion) +
                                   "in vec4 v_diffuse, v_specular;\n" + TexCoordVaryings("in") +
                                   "out vec4 color;\nuniform vec4 d3d_pc[8];\n"
                                   "uniform vec4 bumpMatrix[8], bumpLuminance[8];\n" +
                                   TranslatePixelShader(*c.code, key) +
                                   "void main() { color = d3d_PixelShader(); }\n";
      const GLuint program = Link(vertex, fragment, {}, &c.error);
      if (!program) continue;
      glUseProgram(program);
      const int slot = int(i - first);
      const float x = float(slot % kTilesPerSide), y = float(slot / kTilesPerSide);
      const float step = 2.0f / float(kTilesPerSide);
      glUniform4f(glGetUniformLocation(program, "tile"), -1 + x * step, -1 + y * step, -1 + (x + 1) * step,
                  -1 + (y + 1) * step);
      glUniform4fv(glGetUniformLocation(program, "diffuse"), 1, c.input.diffuse.data());
      glUniform4fv(glGetUniformLocation(program, "specular"), 1, c.input.specular.data());
      glUniform4fv(glGetUniformLocation(program, "tex"), 8, c.input.tex[0].data());
      // The device uploads the constants clamped, as the shader reads them.
      float constants[8][4];
      for (int r = 0; r < 8; ++r)
        for (int lane = 0; lane < 4; ++lane) constants[r][lane] = ClampPixelConstant(c.input.constants[r][lane]);
      glUniform4fv(glGetUniformLocation(program, "d3d_pc"), 8, constants[0]);
      glUniform4fv(glGetUniformLocation(program, "bumpMatrix"), 8, &c.input.bumpEnv[0][0]);
      float luminance[8][4] = {};
      for (int stage = 0; stage < 8; ++stage)
        luminance[stage][0] = c.input.bumpLum[stage][0], luminance[stage][1] = c.input.bumpLum[stage][1];
      glUniform4fv(glGetUniformLocation(program, "bumpLuminance"), 8, luminance[0]);
      for (int stage = 0; stage < 8; ++stage) {
        if (!c.textures[stage]) continue;
        glActiveTexture(GL_TEXTURE0 + stage);
        const GLenum target = c.textures[stage]->kind == SamplerKind::Cube     ? GL_TEXTURE_CUBE_MAP
                              : c.textures[stage]->kind == SamplerKind::Volume ? GL_TEXTURE_3D
                                                                               : GL_TEXTURE_2D;
        glBindTexture(target, impl_->Texture(c.textures[stage]));
        const std::string name = "u_texture" + std::to_string(stage);
        glUniform1i(glGetUniformLocation(program, name.c_str()), stage);
      }
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glUseProgram(0);
      glDeleteProgram(program);
    }
    std::vector<float> pixels(size_t(kTargetSize) * kTargetSize * 4);
    std::vector<float> depths(size_t(kTargetSize) * kTargetSize);
    glReadPixels(0, 0, kTargetSize, kTargetSize, GL_RGBA, GL_FLOAT, pixels.data());
    glReadPixels(0, 0, kTargetSize, kTargetSize, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    for (size_t i = first; i < last; ++i) {
      const int slot = int(i - first);
      const size_t pixel = size_t((slot / kTilesPerSide) * kTile + kTile / 2) * kTargetSize +
                           size_t((slot % kTilesPerSide) * kTile + kTile / 2);
      PixelOutput& out = cases[i].result;
      memcpy(out.color.data(), &pixels[pixel * 4], 16);
      out.killed = out.color[0] == kCleared;
      out.depth = depths[pixel];
      out.depthWritten = cases[i].code->writesDepth;
    }
  }
  glDisable(GL_DEPTH_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace d3d8::shader::testing
