// The one owner of GL state: every state call of the GL backend goes through
// here, and a call that would set what GL already holds is skipped. Code that
// must touch GL directly calls Invalidate() afterwards.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>

namespace d3d8 {

// Each setting has a Slot that pairs the last value with a known flag; a new object knows nothing.
// The records describe one GL context, so they hold only while that context is current.
class GLStateCache {
 public:
  // Capabilities the cache tracks, by index.
  enum Cap { kBlend, kDepthTest, kStencilTest, kCullFace, kScissorTest, kPolygonOffsetFill, kPolygonOffsetLine,
             // The six clip distances run on from kClipDistance0 (9), which makes kCapCount 15;
             // plane i, from 0 to 5, is Cap(kClipDistance0 + i).
             kPolygonOffsetPoint, kDepthClamp, kClipDistance0, kCapCount = kClipDistance0 + 6 };

  void Invalidate();
  // One setter call may count twice: a texture bind that also moves the active unit adds two
  // changes.
  uint64_t Changes() const { return changes_; }
  uint64_t Skips() const { return skips_; }

  void Enable(Cap cap, bool on);
  void UseProgram(GLuint program);
  void BindDrawFramebuffer(GLuint fbo);
  void BindReadFramebuffer(GLuint fbo);
  void Viewport(GLint x, GLint y, GLsizei w, GLsizei h);
  void Scissor(GLint x, GLint y, GLsizei w, GLsizei h);
  void DepthRange(float n, float f);
  void BlendFunc(GLenum src, GLenum dst);
  void BlendEquation(GLenum equation);
  void DepthFunc(GLenum func);
  void DepthMask(bool write);
  void ColorMask(bool r, bool g, bool b, bool a);
  void StencilFunc(GLenum func, GLint ref, GLuint mask);
  void StencilOp(GLenum fail, GLenum zfail, GLenum pass);
  void StencilMask(GLuint mask);
  void CullFace(GLenum face);
  void FrontFace(GLenum mode);
  void PolygonMode(GLenum mode);
  void PolygonOffset(float factor, float units);
  void ProvokingVertex(GLenum mode);
  void BindTexture(GLuint unit, GLenum target, GLuint texture);
  void BindSampler(GLuint unit, GLuint sampler);
  void BindArrayBuffer(GLuint buffer);
  void BindElementBuffer(GLuint buffer);
  void BindUniformBuffer(GLuint index, GLuint buffer);
  struct Attribute {
    bool enabled = false;
    GLuint buffer = 0;
    GLint size = 0;
    GLenum type = 0;
    bool normalized = false;
    bool integer = false;
    GLsizei stride = 0;
    uintptr_t offset = 0;
    // Set skips on equality, so a field added to Attribute must be compared here too, or a change
    // in it alone would not reach GL.
    bool operator==(const Attribute& o) const {
      return enabled == o.enabled && buffer == o.buffer && size == o.size && type == o.type &&
             normalized == o.normalized && integer == o.integer && stride == o.stride && offset == o.offset;
    }
  };
  void VertexAttribute(GLuint location, const Attribute& attribute);
  void ClearColor(float r, float g, float b, float a);
  void ClearDepth(float depth);
  void ClearStencil(GLint stencil);

  // The texture bound to a unit, for code that needs one bound to work on it.
  void ActiveTexture(GLuint unit);

 private:
  // Returns true exactly when the caller must make the GL call.
  template <class T>
  bool Set(T& cached, bool& known, const T& value) {
    // The known flag keeps a default value from passing for GL's state: after Invalidate(),
    // UseProgram(0) is sent although the slot already holds 0.
    if (known && cached == value) {
      ++skips_;
      return false;
    }
    cached = value;
    known = true;
    ++changes_;
    return true;
  }
  template <class T>
  struct Slot {
    T value{};
    bool known = false;
  };
  template <class T>
  bool Set(Slot<T>& slot, const T& value) {
    return Set(slot.value, slot.known, value);
  }

  uint64_t changes_ = 0, skips_ = 0;
  std::array<Slot<bool>, kCapCount> caps_{};
  // GL keeps the element buffer binding and the attributes in the bound vertex array object, so
  // switching that object calls for Invalidate().
  Slot<GLuint> program_, drawFbo_, readFbo_, arrayBuffer_, elementBuffer_, activeUnit_;
  Slot<std::array<GLint, 4>> viewport_, scissor_;
  // Floats compare with ==, so a NaN never matches itself and is sent each time.
  Slot<std::array<float, 2>> depthRange_, polygonOffset_;
  Slot<std::array<GLenum, 2>> blendFunc_;
  Slot<GLenum> blendEquation_, depthFunc_, cullFace_, frontFace_, polygonMode_, provoking_;
  Slot<bool> depthMask_;
  Slot<std::array<bool, 4>> colorMask_;
  Slot<std::array<GLuint, 3>> stencilFunc_, stencilOp_;
  Slot<GLuint> stencilMask_;
  // Setters index these arrays directly: texture units, sampler units and attribute locations must
  // be below 16, uniform buffer indices below 3.
  std::array<Slot<std::array<GLuint, 2>>, 16> textures_{};
  std::array<Slot<GLuint>, 16> samplers_{};
  std::array<Slot<GLuint>, 3> uniformBuffers_{};
  std::array<Slot<Attribute>, 16> attributes_{};
  Slot<std::array<float, 4>> clearColor_;
  Slot<float> clearDepth_;
  Slot<GLint> clearStencil_;
};

}  // namespace d3d8
