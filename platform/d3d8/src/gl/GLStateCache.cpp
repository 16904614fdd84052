/*
 * Sends a state change to OpenGL only when it differs from the last value recorded for that
 * setting. A setter hands its arguments to Set, which compares, records and tells whether the GL
 * call is needed. The record is written before GL is called and nothing is read back, so arguments
 * must be ones GL accepts. BindTexture and VertexAttribute reach the active unit and the array
 * buffer through their own setters, which keeps those records true.
 */
#include "gl/GLStateCache.h"

namespace d3d8 {
namespace {
// Indexed by Cap, so the order must match that enum entry for entry; a swapped pair would record
// one capability and switch another.
const GLenum kCapEnums[GLStateCache::kCapCount] = {
    GL_BLEND,          GL_DEPTH_TEST,          GL_STENCIL_TEST,         GL_CULL_FACE,       GL_SCISSOR_TEST,
    GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT, GL_DEPTH_CLAMP, GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE1,
    GL_CLIP_DISTANCE2, GL_CLIP_DISTANCE3,   GL_CLIP_DISTANCE4,       GL_CLIP_DISTANCE5,
};
}  // namespace

// Assigning a fresh object clears every known flag, so the next call of each setter reaches GL
// whatever its value. The change and skip counters go back to zero too.
void GLStateCache::Invalidate() { *this = GLStateCache{}; }

void GLStateCache::Enable(Cap cap, bool on) {
  if (!Set(caps_[cap], on)) return;
  if (on)
    glEnable(kCapEnums[cap]);
  else
    glDisable(kCapEnums[cap]);
}

void GLStateCache::UseProgram(GLuint program) {
  if (Set(program_, program)) glUseProgram(program);
}

void GLStateCache::BindDrawFramebuffer(GLuint fbo) {
  if (Set(drawFbo_, fbo)) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
}

void GLStateCache::BindReadFramebuffer(GLuint fbo) {
  if (Set(readFbo_, fbo)) glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
}

void GLStateCache::Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (Set(viewport_, std::array<GLint, 4>{x, y, w, h})) glViewport(x, y, w, h);
}

void GLStateCache::Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (Set(scissor_, std::array<GLint, 4>{x, y, w, h})) glScissor(x, y, w, h);
}

void GLStateCache::DepthRange(float n, float f) {
  if (Set(depthRange_, std::array<float, 2>{n, f})) glDepthRange(n, f);
}

void GLStateCache::BlendFunc(GLenum src, GLenum dst) {
  if (Set(blendFunc_, std::array<GLenum, 2>{src, dst})) glBlendFunc(src, dst);
}

void GLStateCache::BlendEquation(GLenum equation) {
  if (Set(blendEquation_, equation)) glBlendEquation(equation);
}

void GLStateCache::DepthFunc(GLenum func) {
  if (Set(depthFunc_, func)) glDepthFunc(func);
}

void GLStateCache::DepthMask(bool write) {
  if (Set(depthMask_, write)) glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void GLStateCache::ColorMask(bool r, bool g, bool b, bool a) {
  if (Set(colorMask_, std::array<bool, 4>{r, g, b, a})) glColorMask(r, g, b, a);
}

void GLStateCache::StencilFunc(GLenum func, GLint ref, GLuint mask) {
  // The cast only lets ref share an array with the unsigned values: -1 is stored as 0xFFFFFFFF,
  // while GL still gets the signed ref.
  if (Set(stencilFunc_, std::array<GLuint, 3>{func, GLuint(ref), mask})) glStencilFunc(func, ref, mask);
}

void GLStateCache::StencilOp(GLenum fail, GLenum zfail, GLenum pass) {
  if (Set(stencilOp_, std::array<GLuint, 3>{fail, zfail, pass})) glStencilOp(fail, zfail, pass);
}

void GLStateCache::StencilMask(GLuint mask) {
  if (Set(stencilMask_, mask)) glStencilMask(mask);
}

void GLStateCache::CullFace(GLenum face) {
  if (Set(cullFace_, face)) glCullFace(face);
}

void GLStateCache::FrontFace(GLenum mode) {
  if (Set(frontFace_, mode)) glFrontFace(mode);
}

void GLStateCache::PolygonMode(GLenum mode) {
  if (Set(polygonMode_, mode)) glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GLStateCache::PolygonOffset(float factor, float units) {
  if (Set(polygonOffset_, std::array<float, 2>{factor, units})) glPolygonOffset(factor, units);
}

void GLStateCache::ProvokingVertex(GLenum mode) {
  if (Set(provoking_, mode)) glProvokingVertex(mode);
}

void GLStateCache::ActiveTexture(GLuint unit) {
  if (Set(activeUnit_, unit)) glActiveTexture(GL_TEXTURE0 + unit);
}

// A unit has one record, though GL keeps a binding per target: 2D texture 7, cube map 9, then 7
// again on unit 0 makes three binds. A skipped call leaves the active unit alone, so code that
// goes on to edit the texture must call ActiveTexture itself.
void GLStateCache::BindTexture(GLuint unit, GLenum target, GLuint texture) {
  if (Set(textures_[unit], std::array<GLuint, 2>{target, texture})) {
    ActiveTexture(unit);
    glBindTexture(target, texture);
  }
}

void GLStateCache::BindSampler(GLuint unit, GLuint sampler) {
  if (Set(samplers_[unit], sampler)) glBindSampler(unit, sampler);
}

void GLStateCache::BindArrayBuffer(GLuint buffer) {
  if (Set(arrayBuffer_, buffer)) glBindBuffer(GL_ARRAY_BUFFER, buffer);
}

void GLStateCache::BindElementBuffer(GLuint buffer) {
  if (Set(elementBuffer_, buffer)) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
}

void GLStateCache::BindUniformBuffer(GLuint index, GLuint buffer) {
  if (Set(uniformBuffers_[index], buffer)) glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer);
}

void GLStateCache::VertexAttribute(GLuint location, const Attribute& a) {
  Slot<Attribute>& slot = attributes_[location];
  // Read before Set overwrites the slot. An unknown slot counts as disabled, so the first enabled
  // description after Invalidate() also sends the enable.
  const bool wasEnabled = slot.known && slot.value.enabled;
  if (!Set(slot, a)) return;
  // No layout is sent for a disabled attribute; enabling it later differs in the enabled flag, so
  // the pointer is set then.
  if (!a.enabled) {
    glDisableVertexAttribArray(location);
    return;
  }
  // The pointer calls capture whatever buffer is bound to GL_ARRAY_BUFFER at that moment, so the
  // bind must come first.
  BindArrayBuffer(a.buffer);
  if (a.integer)
    glVertexAttribIPointer(location, a.size, a.type, a.stride, reinterpret_cast<const void*>(a.offset));
  else
    glVertexAttribPointer(location, a.size, a.type, a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                          reinterpret_cast<const void*>(a.offset));
  // Moving an enabled attribute from offset 0 to 12 resends only the pointer.
  if (!wasEnabled) glEnableVertexAttribArray(location);
}

void GLStateCache::ClearColor(float r, float g, float b, float a) {
  if (Set(clearColor_, std::array<float, 4>{r, g, b, a})) glClearColor(r, g, b, a);
}

void GLStateCache::ClearDepth(float depth) {
  if (Set(clearDepth_, depth)) glClearDepthf(depth);
}

void GLStateCache::ClearStencil(GLint stencil) {
  if (Set(clearStencil_, stencil)) glClearStencil(stencil);
}

}  // namespace d3d8
