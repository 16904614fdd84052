/*
 * Simulates water as a grid of heights and draws it through Direct3D 8. Tuning values set the
 * grid, its look and the waves, which drop small bumps at random places and times. Update runs the
 * steps that are due, remakes the device buffers if the grid changed, and writes heights, normals
 * and tangents into them; drawing then binds the effect and sends the cells the view may see. Two
 * flags link the stages: m_bDirty asks for new grid positions, and m_bGridChanged asks for buffers
 * that match them. The height range found while writing bounds the boxes used to leave out cells
 * and to report what the depth pass covers.
 */
#include "product/Water.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dx8.h"
#include "graphics/effects/Material.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "sound/SoundObject.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

namespace {

const char kSourceName[] = ".\\src\\QuillomerWater";
const char kCreateBuffers[] = "CMultiCameraClockWater::CreateBuffers";

template <class T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Lies in 0..1, both ends included, as long as Rand() stays within 0..32767.
float RandomUnit() { return float(Rand()) / 32767.0f; }

// A tuning value read as a count: truncated towards zero and kept inside
// 0..65535, so a negative or huge value cannot ask for a grid of billions of
// cells.
uint16_t Count16(float value) {
  // Written as a negated comparison so that a NaN, which fails every comparison, also gives 0
  // instead of reaching the cast.
  if (!(value > 0.0f)) return 0;
  if (value >= 65535.0f) return 65535;
  return uint16_t(value);
}

// The pointer is dereferenced as it comes, so the name must already have a value. UpdateParameters
// calls GetLeaf for its own keys before it reads them for this reason.
float Read(TuningControl::CControl& tuning, const std::string& name) { return *tuning.GetValuePtr(name); }

// Keys under the water prefix that a missing leaf is created for, with the
// value it gets.
const struct {
  const char* key;
  float value;
} kWaterDefaults[] = {
    {"Extents.Left", 2},   {"Extents.Right", 2},     {"Extents.Top", 2},       {"Extents.Bottom", 2},
    {"Height", 30},        {"Viscosity", 0.1f},      {"NormalScale", 1},       {"UpdatesPerSecond", 30},
    {"Waves.Number", 1},   {"CellSize", 10},         {"ZScale", 200},
};

}  // namespace

// ---------------------------------------------------------------------------
// WaterHeightField

void WaterHeightField::Resize(size_t count) {
  // Both height levels start at zero. StepAt takes the difference between them as velocity, so
  // equal levels mean flat water at rest.
  m_A = std::make_shared<std::vector<float>>(count, 0.0f);
  m_B = std::make_shared<std::vector<float>>(count, 0.0f);
  m_Positions.assign(count, D3DXVECTOR3(0, 0, 0));
}

// ---------------------------------------------------------------------------
// CMultiCameraClockWater

CMultiCameraClockWater::CMultiCameraClockWater()
    : m_pDevice(CRenderDevice::Instance()),
      m_DropTimer(GetGlobalTimer(), 1.0f, 0.0f),
      m_StepTimer(GetGlobalTimer(), 1.0f, 0.0f) {}

CMultiCameraClockWater::~CMultiCameraClockWater() { ReleaseBuffers(); }

// Also zeroes the capacities. CreateBuffers compares against them, so a stale capacity would make
// it keep a null buffer.
void CMultiCameraClockWater::ReleaseBuffers() {
  ForgetSeenCells(true);
  ReleaseAndClear(m_pPlacedCells);
  ReleaseAndClear(m_pVertexBuffer);
  ReleaseAndClear(m_pTangentBuffer);
  ReleaseAndClear(m_pIndexBuffer);
  m_VertexCapacity = m_IndexCapacity = m_TangentCapacity = 0;
}

// Compares the pointer alone: moving the same camera does not move the grid, which keeps its place
// until something else marks it dirty.
void CMultiCameraClockWater::SetCamera(Camera* camera) {
  if (camera == m_pCamera) return;
  m_pCamera = camera;
  m_bDirty = true;
}

// Lets go of the scene's material and camera. If there was a camera the grid becomes dirty, and a
// rebuild before the next SetCamera centres it on the origin.
void CMultiCameraClockWater::ReleaseScene() {
  m_Effect.ReleaseMaterial();
  SetCamera(nullptr);
}

// The comparison is with the stored size, so a slow drift in small amounts is still taken over
// once it adds up to more than 0.01.
void CMultiCameraClockWater::SetCellSize(float size) {
  if (std::fabs(m_CellSize - size) > 0.01f) {
    m_CellSize = size;
    m_bDirty = true;
  }
}

// The extents are margins in vertices around the centre part. With a centre of 45 by 30 and
// margins of 2 on each side the grid has 49 columns and 34 rows. The totals are held in 16 bits,
// so centre and margins together have to stay within 65535.
void CMultiCameraClockWater::SetExtents(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom) {
  if (left == m_Left && right == m_Right && top == m_Top && bottom == m_Bottom) return;
  m_Left = left;
  m_Right = right;
  m_Top = top;
  m_Bottom = bottom;
  m_Columns = uint16_t(m_CentreColumns + m_Left + m_Right);
  m_Rows = uint16_t(m_CentreRows + m_Top + m_Bottom);
  m_bGridChanged = true;
  m_bDirty = true;
}

// Sets the centre part of the grid; its columns follow from the aspect, so 30 rows at 1.5 give 45
// columns. The aspect is looked at only when the row count changes.
void CMultiCameraClockWater::SetHeight(uint16_t rows, float aspect) {
  if (rows == m_CentreRows) return;
  m_CentreRows = rows;
  m_CentreColumns = Count16(float(rows) * aspect);
  m_Columns = uint16_t(m_CentreColumns + m_Left + m_Right);
  m_Rows = uint16_t(m_CentreRows + m_Top + m_Bottom);
  m_bGridChanged = true;
  m_bDirty = true;
}

// Leaves nextTime as it is, so the drop already scheduled still comes at its old time and the new
// range applies to the intervals after it. An index outside the list is ignored.
void CMultiCameraClockWater::SetWave(int index, float minSize, float maxSize, float minTime, float maxTime) {
  if (index < 0 || size_t(index) >= m_Waves.size()) return;
  WaterWave& wave = m_Waves[size_t(index)];
  wave.minSize = minSize;
  wave.maxSize = maxSize;
  wave.minTime = minTime;
  wave.maxTime = maxTime;
}

// Reads all settings under the prefix and may be called again at run time. The setters compare
// with the stored values, so unchanged settings do not cause a rebuild, which would flatten the
// water.
void CMultiCameraClockWater::UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix) {
  // Without a camera the centre part of the grid is square.
  float aspect = 1.0f;
  if (m_pCamera) {
    aspect = m_pCamera->GetAspect();
  } else {
    g_Log.Printf("WARNING: %s need to call SetCamera() before calling", "CMultiCameraClockWater::UpdateParameters");
  }
  m_Effect.UpdateParameters(tuning, prefix + "Effect.");

  for (const auto& key : kWaterDefaults) tuning.GetLeaf(prefix + key.key, key.value);

  SetExtents(Count16(Read(tuning, prefix + "Extents.Left")), Count16(Read(tuning, prefix + "Extents.Right")),
             Count16(Read(tuning, prefix + "Extents.Top")), Count16(Read(tuning, prefix + "Extents.Bottom")));
  SetHeight(Count16(Read(tuning, prefix + "Height")), aspect);

  m_Viscosity = Read(tuning, prefix + "Viscosity");
  const float normalScale = Read(tuning, prefix + "NormalScale");
  // Only the slopes are scaled. With z fixed at 1, a larger scale tilts the normals further, and a
  // scale of 0 makes them all point straight up.
  m_NormalScale = D3DXVECTOR3(normalScale, normalScale, 1.0f);
  m_UpdatesPerSecond = Read(tuning, prefix + "UpdatesPerSecond");

  const float cellSize = Read(tuning, prefix + "CellSize");
  // The first value is taken over exactly, past the tolerance in SetCellSize, and marks the grid
  // dirty even if it equals the initial size.
  if (!m_bCellSizeRead) {
    m_bCellSizeRead = true;
    m_CellSize = cellSize;
    m_bDirty = true;
  } else {
    SetCellSize(cellSize);
  }
  m_ZScale = Read(tuning, prefix + "ZScale");

  // A negative number reads as none: no wave is added.
  const int waveCount = int(Read(tuning, prefix + "Waves.Number"));
  // Keys count from 1 and the list from 0, so Waves.Wave01 is m_Waves[0]. Known waves get new
  // ranges; the others are appended. A lower count removes nothing: waves past it keep their last
  // settings.
  for (int i = 1; i <= waveCount; ++i) {
    char stem[64];
    snprintf(stem, sizeof(stem), "Waves.Wave%02i", i);
    const std::string key = prefix + stem;
    tuning.GetLeaf(key + ".MaxSize", 3.0f);
    tuning.GetLeaf(key + ".MinSize", 1.0f);
    tuning.GetLeaf(key + ".MaxTime", 3.0f);
    tuning.GetLeaf(key + ".MinTime", 1.0f);
    const float maxSize = Read(tuning, key + ".MaxSize"), minSize = Read(tuning, key + ".MinSize");
    const float maxTime = Read(tuning, key + ".MaxTime"), minTime = Read(tuning, key + ".MinTime");
    if (size_t(i - 1) < m_Waves.size()) {
      SetWave(i - 1, minSize, maxSize, minTime, maxTime);
    } else {
      WaterWave wave;
      wave.minSize = minSize;
      wave.maxSize = maxSize;
      wave.minTime = minTime;
      wave.maxTime = maxTime;
      // The first drop falls at a random point of the range, so waves with equal settings do not
      // start together. A range of 1 to 3 seconds with a random value of 0.5 gives 2 seconds.
      wave.nextTime = minTime + RandomUnit() * (maxTime - minTime);
      m_Waves.push_back(wave);
    }
  }
}

// Runs the water ahead so that it already has ripples when first shown, at the given step whatever
// the tuned update rate. A total of 1 second in steps of 0.03 takes 34 steps, at 0, 0.03 and so on
// up to 0.99.
uint32_t CMultiCameraClockWater::InitWaves(float totalSeconds, float stepSeconds) {
  uint32_t steps = 0;
  m_DropTimer.SetTime(0.0f);
  // The run-ahead packs seconds of drops into a moment, so their sounds are held back until it
  // ends.
  m_bDropSounds = false;
  // A step of 0 or less would never reach the total.
  if (stepSeconds > 0.0f) {
    for (float t = 0.0f; t < totalSeconds; t += stepSeconds) {
      m_DropTimer.SetTime(t);
      RebuildIfDirty();
      StepAt(t);
      ++steps;
    }
  }
  // The real time the run-ahead took must not count as pending, or the next Simulate would add
  // steps for it. The drop timer is left at the last simulated time, because the waves' nextTime
  // values are on that scale.
  m_StepTimer.SetTime(0.0f);
  m_bDropSounds = true;
  return steps;
}

// Makes one step at once, whatever the update rate. The step timer is not touched, so the steps
// Simulate has pending stay due.
void CMultiCameraClockWater::ForceStep() {
  RebuildIfDirty();
  StepAt(m_DropTimer.GetTime());
}

// Lays the vertices out in x and y around a centre point, with z as the height.
void CMultiCameraClockWater::RebuildGrid() {
  D3DXVECTOR3 hit(0, 0, 0);
  // Without a camera the grid is centred on the origin.
  if (m_pCamera) {
    m_pCamera->BuildView();
    const D3DXMATRIX& view = m_pCamera->m_View;
    D3DXVECTOR3 d(view._13, view._23, view._33);
    if (m_pCamera->m_SwizzleYZ) std::swap(d.y, d.z);
    const D3DXVECTOR3 eye = m_pCamera->GetPosition();
    // A view parallel to the water plane meets it nowhere: the grid then
    // lies under the eye.
    if (!D3DXPlaneIntersectLine(&hit, &m_WaterPlane, &eye, &d)) hit = D3DXVECTOR3(eye.x, eye.y, 0.0f);
  }
  const size_t count = size_t(m_Columns) * m_Rows;
  // Resizing clears the heights even when the count is the same, so every rebuild starts again
  // from flat water.
  m_HeightField.Resize(count);
  std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  // Vertices are stored row by row. The first one stands half of columns times cell size before
  // the centre: 4 columns of size 10 around 0 stand at -20, -10, 0 and 10.
  for (uint32_t r = 0; r < m_Rows; ++r)
    for (uint32_t c = 0; c < m_Columns; ++c)
      positions[size_t(r) * m_Columns + c] =
          D3DXVECTOR3(float(c) * m_CellSize + hit.x - float(m_Columns) * m_CellSize * 0.5f,
                      float(r) * m_CellSize + hit.y - float(m_Rows) * m_CellSize * 0.5f, hit.z);
  // The vertices have moved even if their number is the same, so the buffers need refilling.
  m_bGridChanged = true;
}

// Adds one round bump to the current height level, sets the time of the wave's next drop and may
// play a sound. StepAt calls it before working out the new heights, so the bump spreads in the
// same step.
void CMultiCameraClockWater::Drop(WaterWave& wave) {
  std::vector<float>& a = m_HeightField.A();
  // Drops land 3 cells inside the border; a grid too small for that gets
  // none (the wave still keeps its schedule).
  if (m_Columns >= 7 && m_Rows >= 7 && a.size() == size_t(m_Columns) * m_Rows) {
    // The centre is x + 3, so it runs from 3 to m_Columns - 4. With 7 columns the remainder is
    // always 0 and the centre is always column 3.
    const int x = Rand() % (m_Columns - 6);
    const int y = Rand() % (m_Rows - 6);
    const float size = wave.minSize + RandomUnit() * (wave.maxSize - wave.minSize);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        // The weight falls with the squared distance: 6 at the centre, 5 beside it, 4 on the
        // diagonal, 2 two cells away and nothing at three. A drop of size 1 raises its centre by 6
        // * 0.004 = 0.024, which a ZScale of 200 draws as 4.8 units.
        const int weight = 6 - dx * dx - dy * dy;
        if (weight <= 0) continue;
        const int column = x + 3 + dx, row = y + 3 + dy;
        if (column < 0 || column >= m_Columns || row < 0 || row >= m_Rows) continue;
        a[size_t(row) * m_Columns + size_t(column)] += float(weight) * 0.004f * size;
      }
  }
  // Counts from the scheduled time, not from the present one, so late steps do not slow the
  // rhythm. A wave that has fallen behind makes up one drop per step.
  wave.nextTime += wave.minTime + RandomUnit() * (wave.maxTime - wave.minTime);

  if (!m_bDropSounds || wave.sounds.empty()) return;
  // The least-used sound, never the last one twice when there is a choice;
  // a sound that is still playing is passed over up to ten times.
  auto pick = [&wave]() {
    const int smallest = *std::min_element(wave.soundCounts.begin(), wave.soundCounts.end());
    std::vector<int> candidates;
    for (size_t i = 0; i < wave.soundCounts.size(); ++i)
      if (wave.soundCounts[i] == smallest) candidates.push_back(int(i));
    int chosen = candidates[size_t(Rand()) % candidates.size()];
    // Another draw is made only with at least two candidates; with a single one that was also
    // played last the loop would never end.
    while (chosen == wave.lastSound && wave.sounds.size() > 1 && candidates.size() > 1)
      chosen = candidates[size_t(Rand()) % candidates.size()];
    // Counted when picked, not when played, so a sound that is passed over moves back in the order
    // and the next try tends to find another.
    ++wave.soundCounts[size_t(chosen)];
    wave.lastSound = chosen;
  };
  // The counts are indexed like the sounds, so a list of another length starts them again from
  // zero.
  if (wave.soundCounts.size() != wave.sounds.size()) wave.soundCounts.assign(wave.sounds.size(), 0);
  pick();
  for (int tries = 0; tries < 10 && wave.sounds[size_t(wave.lastSound)]->IsPlaying(); ++tries) pick();
  SoundObject* sound = wave.sounds[size_t(wave.lastSound)];
  // If the last pick is playing too, this drop stays silent rather than restarting the sound.
  if (!sound->IsPlaying()) sound->PlayBuffer(false);
}

// Settings only set the flag, so several changes between two steps cost a single rebuild.
void CMultiCameraClockWater::RebuildIfDirty() {
  if (!m_bDirty) return;
  RebuildGrid();
  m_bDirty = false;
}

// Turns the time passed into whole steps and returns how many it made. At 30 updates a second,
// 0.11 seconds pending make 3.3 periods: 3 steps run and 0.01 seconds stay on the timer.
uint32_t CMultiCameraClockWater::Simulate() {
  RebuildIfDirty();
  // A rate of 0 or less (or not a number) holds the water still.
  const double rate = m_UpdatesPerSecond;
  if (!(rate > 0.0)) return 0;
  // The step timer holds the time since the last step: every whole period
  // of it is one step, and the part of a period left over waits for the
  // next frame. So the water moves as fast at 2 frames a second as at 100.
  double pending = m_StepTimer.GetPreciseTime();
  if (pending < 0.0) {
    // The global time was set back (the frame restarts it once loading is
    // done): the steps count again from now instead of waiting for the
    // time of the loading to pass a second time.
    m_StepTimer.SetTime(0.0f);
    return 0;
  }
  if (!(pending > 0.0)) return 0;
  double due = std::floor(pending * rate);
  if (due < 1.0) return 0;
  double now = m_DropTimer.GetPreciseTime();
  // At least one step is allowed, or a rate so low that the cap holds less than one period would
  // never step at all.
  const double most = std::max(1.0, std::floor(double(kMaxCatchUpSeconds) * rate));
  if (due > most) {
    // A frame that stalled for longer than the cap: the water's time,
    // drops included, stands still for the rest, so the frame after a
    // stall neither takes long nor rains a burst of drops.
    const double skipped = pending - most / rate;
    // If the cap is 15 steps at a rate of 30, a stall of 2 seconds keeps 0.5 and skips 1.5. The
    // drop timer goes back by the skipped part, so the waves do not see it either.
    now -= skipped;
    m_DropTimer.SetTime(float(now));
    pending = most / rate;
    due = most;
  }
  const uint32_t steps = uint32_t(due);
  // Set before the steps run, so the time they take counts towards the next call.
  m_StepTimer.SetTime(float(pending - due / rate));
  // Step k falls (k + 1) periods after the last step; its drops are those
  // due by then.
  const double lastStep = now - pending;
  for (uint32_t k = 0; k < steps; ++k) StepAt(float(lastStep + double(k + 1) / rate));
  return steps;
}

// Advances the heights by one step. After the swap A holds the current level and B the one before
// it; the new level is written over B and becomes current at the next swap.
void CMultiCameraClockWater::StepAt(float dropTime) {
  m_HeightField.Swap();

  for (WaterWave& wave : m_Waves)
    if (wave.nextTime < dropTime) Drop(wave);

  std::vector<float>& a = m_HeightField.A();
  std::vector<float>& b = m_HeightField.B();
  const size_t columns = m_Columns, rows = m_Rows;
  if (columns < 2 || rows < 2 || a.size() != columns * rows || b.size() != a.size()) return;
  const float v = m_Viscosity;
  for (size_t r = 1; r + 1 < rows; ++r)
    for (size_t c = 1; c + 1 < columns; ++c) {
      const size_t i = r * columns + c;
      // The same as a + (1 - v) * (a - b) + (average - a): the height goes on with its velocity,
      // less the share v, and is pulled towards its neighbours. A lone cell at 1 with b = 0 and v
      // = 0.1 becomes 0.9, and each flat neighbour rises to 0.25. B can be overwritten in place
      // because a cell reads only its own old value there.
      b[i] = (2.0f - v) * a[i] - (1.0f - v) * b[i] +
             (0.25f * (a[i - 1] + a[i + 1] + a[i + columns] + a[i - columns]) - a[i]);
    }
  // The edges: three neighbours in the grid, half the velocity kept.
  auto edge = [&](size_t i, float neighbours) { b[i] = 1.5f * a[i] - 0.5f * b[i] + (neighbours / 3.0f - a[i]); };
  // The corners are left out of both edge loops and keep their value. The edge cells beside them
  // still read them as neighbours.
  for (size_t c = 1; c + 1 < columns; ++c) {
    const size_t top = c, bottom = (rows - 1) * columns + c;
    edge(top, a[top - 1] + a[top + 1] + a[top + columns]);
    edge(bottom, a[bottom - 1] + a[bottom + 1] + a[bottom - columns]);
  }
  for (size_t r = 1; r + 1 < rows; ++r) {
    const size_t left = r * columns, right = r * columns + columns - 1;
    edge(left, a[left - columns] + a[left + columns] + a[left + 1]);
    edge(right, a[right - columns] + a[right + columns] + a[right - 1]);
  }
}

// Sizes the three buffers for the present grid. Each is remade only when it is too small, so a
// shrinking grid keeps its buffers. After a failure the pointer is null and the capacity 0, so
// another call tries again.
HRESULT CMultiCameraClockWater::CreateBuffers() {
  m_VertexCount = uint32_t(m_Columns) * m_Rows;
  // Six indices per cell: 49 by 34 vertices enclose 48 * 33 = 1584 cells and need 9504 indices.
  // The test for zero keeps an empty grid from turning 0 - 1 into a huge unsigned count.
  m_IndexCount = m_Columns > 0 && m_Rows > 0 ? uint32_t(m_Columns - 1) * uint32_t(m_Rows - 1) * 6 : 0;
  const uint32_t vertexBytes = m_VertexCount * kVertexStride;
  if (vertexBytes > m_VertexCapacity) {
    ReleaseAndClear(m_pVertexBuffer);
    m_VertexCapacity = 0;
    const HRESULT hr = m_pDevice->CreateVertexBuffer(vertexBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                     kVertexFormat, D3DPOOL_DEFAULT, &m_pVertexBuffer);
    if (FAILED(hr)) {
      m_pVertexBuffer = nullptr;
      g_Log.Printf("%s(%s): Error on CreateVertexBuffer(...): %s;\n", kSourceName, kCreateBuffers,
                   DXErrorText(hr).c_str());
      return hr;
    }
    m_VertexCapacity = vertexBytes;
  }
  const uint32_t tangentBytes = m_VertexCount * kTangentStride;
  if (tangentBytes > m_TangentCapacity) {
    ReleaseAndClear(m_pTangentBuffer);
    m_TangentCapacity = 0;
    // Dynamic, as the vertex buffer: both are written whole each frame with
    // a discarding lock, which Direct3D 8 ignores on a static buffer.
    const HRESULT hr = m_pDevice->CreateVertexBuffer(tangentBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                                     D3DPOOL_DEFAULT, &m_pTangentBuffer);
    if (FAILED(hr)) {
      m_pTangentBuffer = nullptr;
      g_Log.Printf("%s(%s): Error on create TB vertex buffer(...): %s;\n", kSourceName, kCreateBuffers,
                   DXErrorText(hr).c_str());
      return hr;
    }
    m_TangentCapacity = tangentBytes;
  }
  // Indices take 4 bytes because a grid can have more vertices than 16 bits can number: 300 by 300
  // is already 90000.
  const uint32_t indexBytes = m_IndexCount * 4;
  if (indexBytes > m_IndexCapacity) {
    ReleaseAndClear(m_pIndexBuffer);
    m_IndexCapacity = 0;
    const HRESULT hr =
        m_pDevice->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &m_pIndexBuffer);
    if (FAILED(hr)) {
      m_pIndexBuffer = nullptr;
      g_Log.Printf("%s(%s): Error on CreateIndexBuffer(...): %s;\n", kSourceName, kCreateBuffers,
                   DXErrorText(hr).c_str());
      return hr;
    }
    m_IndexCapacity = indexBytes;
  }
  return S_OK;
}

// Writes the index list, which depends on the grid's shape alone, and a flat first version of the
// vertices. Any lock that fails clears m_bBuffersValid, which stops WriteHeights and BeginDraw.
void CMultiCameraClockWater::FillBuffers() {
  m_bBuffersValid = true;
  BYTE* data = nullptr;
  if (!m_pIndexBuffer || FAILED(m_pIndexBuffer->Lock(0, m_IndexCount * 4, &data, 0))) {
    m_bBuffersValid = false;
    return;
  }
  uint32_t* index = reinterpret_cast<uint32_t*>(data);
  for (uint32_t r = 0; r + 1 < m_Rows; ++r)
    for (uint32_t c = 0; c + 1 < m_Columns; ++c) {
      const uint32_t k = r * m_Columns + c;
      // Two triangles that share the diagonal. With 49 columns, cell 0 gives 0, 1, 49 and 1, 50,
      // 49.
      const uint32_t quad[6] = {k, k + 1, k + m_Columns, k + 1, k + m_Columns + 1, k + m_Columns};
      std::memcpy(index, quad, sizeof(quad));
      index += 6;
    }
  m_pIndexBuffer->Unlock();
  // The view's list numbers vertices by the old column count, so it has to be filled again; its
  // buffer is kept for that.
  ForgetSeenCells(false);

  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  if (!m_pVertexBuffer || positions.size() != m_VertexCount ||
      FAILED(m_pVertexBuffer->Lock(0, m_VertexCount * kVertexStride, &data, D3DLOCK_DISCARD))) {
    m_bBuffersValid = false;
    return;
  }
  for (uint32_t r = 0; r < m_Rows; ++r)
    for (uint32_t c = 0; c < m_Columns; ++c) {
      const uint32_t i = r * m_Columns + c;
      const D3DXVECTOR3& p = positions[i];
      // Position, normal, texture coordinates and a last value that is 0 on the border and that
      // WriteHeights sets to 1 inside. The coordinates divide by one less than the count, so the
      // last column gets exactly 1.
      const float vertex[9] = {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, float(c) / float(m_Columns - 1),
                               float(r) / float(m_Rows - 1),
                               // Read by no shader on the border; zero rather than whatever the
                               // discarded buffer held.
                               0.0f};
      std::memcpy(data + size_t(i) * kVertexStride, vertex, sizeof(vertex));
    }
  m_pVertexBuffer->Unlock();
  m_HeightLow = m_HeightHigh = positions.empty() ? 0.0f : positions[0].z;
}

// Writes the current heights into the vertex buffer and the matching tangent frames into the
// tangent buffer, and records the height range. If it returns early the buffers and the range keep
// what they had.
void CMultiCameraClockWater::WriteHeights() {
  if (!m_bBuffersValid || !m_pVertexBuffer || !m_pTangentBuffer) return;
  const std::vector<float>& a = m_HeightField.A();
  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  if (a.size() != m_VertexCount || positions.size() != m_VertexCount) return;
  BYTE* vertices = nullptr;
  BYTE* tangents = nullptr;
  // Both buffers are written whole, each frame into fresh storage: nothing
  // of the old contents is read back, and draws of the frame before that
  // still read the old storage are not waited for.
  if (FAILED(m_pVertexBuffer->Lock(0, m_VertexCount * kVertexStride, &vertices, D3DLOCK_DISCARD))) return;
  if (FAILED(m_pTangentBuffer->Lock(0, m_VertexCount * kTangentStride, &tangents, D3DLOCK_DISCARD))) {
    // The first lock must not stay open when the second fails, or the vertex buffer would remain
    // locked for the draws that follow.
    m_pVertexBuffer->Unlock();
    return;
  }
  const uint32_t columns = m_Columns;
  // The border as FillBuffers writes it: flat, with no tangent frame.
  for (uint32_t r = 0; r < m_Rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      if (r != 0 && r + 1 != m_Rows && c != 0 && c + 1 != columns) continue;
      const uint32_t i = r * columns + c;
      const D3DXVECTOR3& p = positions[i];
      const float vertex[9] = {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, float(c) / float(columns - 1),
                               float(r) / float(m_Rows - 1), 0.0f};
      std::memcpy(vertices + size_t(i) * kVertexStride, vertex, sizeof(vertex));
      std::memset(tangents + size_t(i) * kTangentStride, 0, kTangentStride);
    }
  // Starts from the border's height, so the range covers the flat border as well as the moving
  // inside.
  float low = positions.empty() ? 0.0f : positions[0].z, high = low;
  for (uint32_t r = 1; r + 1 < m_Rows; ++r)
    for (uint32_t c = 1; c + 1 < columns; ++c) {
      const uint32_t i = r * columns + c;
      // The slope is taken across both neighbours, so the normal leans towards the lower side:
      // 0.02 on the left and 0.01 on the right give x = 0.01 at scale 1. It is stored without
      // being normalised, unlike the two tangent vectors.
      const D3DXVECTOR3 n((a[i - 1] - a[i + 1]) * m_NormalScale.x, (a[i - columns] - a[i + columns]) * m_NormalScale.y,
                          m_NormalScale.z);
      const D3DXVECTOR3 t(0.0f, n.z, -n.y);  // n x (1, 0, 0)
      D3DXVECTOR3 first, second;
      // Crossing n with t gives the third axis, at right angles to both. For flat water n is (0,
      // 0, 1) and t is (0, 1, 0), so first is (-1, 0, 0).
      D3DXVec3Cross(&first, &n, &t);
      D3DXVec3Normalize(&first, &first);
      D3DXVec3Normalize(&second, &t);
      const D3DXVECTOR3& p = positions[i];
      const float z = a[i] * m_ZScale;
      low = std::min(low, z);
      high = std::max(high, z);
      const float vertex[9] = {p.x, p.y, z, n.x, n.y, n.z, float(c) / float(columns - 1),
                               float(r) / float(m_Rows - 1), 1.0f};
      std::memcpy(vertices + size_t(i) * kVertexStride, vertex, sizeof(vertex));
      const float frame[6] = {first.x, first.y, first.z, second.x, second.y, second.z};
      std::memcpy(tangents + size_t(i) * kTangentStride, frame, sizeof(frame));
    }
  m_pTangentBuffer->Unlock();
  m_pVertexBuffer->Unlock();
  m_HeightLow = low;
  m_HeightHigh = high;
}

// The order matters: Simulate may rebuild the grid, the buffers must then take its new size, and
// only after that do the heights fit into them. Call it once before drawing a frame.
void CMultiCameraClockWater::Update() {
  Simulate();
  // The flag is cleared even if creation fails, so the failure is not repeated and logged each
  // frame. A later grid change or InvalidateDeviceObjects raises it again.
  if (m_bGridChanged) {
    if (SUCCEEDED(CreateBuffers())) FillBuffers();
    else m_bBuffersValid = false;
    m_bGridChanged = false;
  }
  WriteHeights();
}

void CMultiCameraClockWater::CreateDeviceObjects() {
  if (SUCCEEDED(CreateBuffers())) FillBuffers();
}

// Draws the grid with whatever shader, textures and states the caller has set; only stream 0 and
// the indices are bound here. A placement function lets it leave out cells that end up off the
// screen.
void CMultiCameraClockWater::DrawGrid(const GridPlacement* placement) {
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  IDirect3DDevice8* device = m_pDevice->GetDevice();
  if (!device || m_IndexCount == 0) return;
  device->SetStreamSource(0, m_pVertexBuffer, kVertexStride);
  // Without a list of the placed cells every cell is drawn.
  uint32_t triangles = m_IndexCount / 3;
  IDirect3DIndexBuffer8* indices = m_pIndexBuffer;
  if (placement && FillPlacedCells(*placement, triangles)) indices = m_pPlacedCells;
  // Reached with zero when a list was made but every cell lies outside; a draw call without
  // triangles is skipped.
  if (triangles == 0) return;
  device->SetIndices(indices, 0);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, m_VertexCount, 0, triangles);
}

// Builds an index list of the cells that may be visible when the caller's shader moves the
// vertices. The placement function receives positions and normals and fills in clip-space places.
// False means there is no list and triangles is unchanged; true with 0 triangles means nothing is
// in view.
bool CMultiCameraClockWater::FillPlacedCells(const GridPlacement& placement, uint32_t& triangles) {
  const std::vector<float>& a = m_HeightField.A();
  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  // What WriteHeights wrote, under the same conditions.
  if (!m_bBuffersValid || !m_pTangentBuffer || m_Columns < 2 || m_Rows < 2 || a.size() != m_VertexCount ||
      positions.size() != m_VertexCount)
    return false;
  D3DINDEXBUFFER_DESC desc{};
  // The buffer is sized for every cell, the worst case, so it is remade only when the grid
  // outgrows it.
  if (m_pPlacedCells && (FAILED(m_pPlacedCells->GetDesc(&desc)) || desc.Size < m_IndexCount * 4))
    ReleaseAndClear(m_pPlacedCells);
  if (!m_pPlacedCells && FAILED(m_pDevice->CreateIndexBuffer(m_IndexCount * 4, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                             D3DFMT_INDEX32, D3DPOOL_DEFAULT, &m_pPlacedCells))) {
    m_pPlacedCells = nullptr;
    return false;
  }
  const uint32_t columns = m_Columns, rows = m_Rows;
  m_PlacedPositions.resize(m_VertexCount);
  m_PlacedNormals.resize(m_VertexCount);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t i = r * columns + c;
      // The vertex as WriteHeights wrote it: the border flat, the inside at
      // its height with the normal of its neighbours' slopes.
      D3DXVECTOR3& position = m_PlacedPositions[i];
      D3DXVECTOR3& normal = m_PlacedNormals[i];
      position = positions[i];
      normal = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
      if (r != 0 && r + 1 != rows && c != 0 && c + 1 != columns) {
        position.z = a[i] * m_ZScale;
        normal = D3DXVECTOR3((a[i - 1] - a[i + 1]) * m_NormalScale.x, (a[i - columns] - a[i + columns]) * m_NormalScale.y,
                             m_NormalScale.z);
      }
    }
  m_PlacedClip.resize(m_VertexCount);
  placement(m_PlacedPositions, m_PlacedNormals, m_PlacedClip);
  // The placement function gets the vector itself and could resize it; a wrong length would break
  // the indexing below.
  if (m_PlacedClip.size() != m_VertexCount) return false;
  m_PlacedSides.resize(m_VertexCount);
  for (uint32_t i = 0; i < m_VertexCount; ++i) {
    const D3DXVECTOR4& clip = m_PlacedClip[i];
    // One bit for each side of the screen the vertex lies beyond: 1 left, 2 right, 4 below, 8
    // above. A vertex left at 0 makes the test for its cells come out as 0, so they are kept.
    uint8_t sides = 0;
    // Behind the eye or not a number: kept, whatever the other corners.
    if (clip.w > 0.0f && std::isfinite(clip.x) && std::isfinite(clip.y) && std::isfinite(clip.w)) {
      // A thousandth of the half viewport is far above the float rounding
      // of the shader's steps and far below a pixel of any viewport.
      const float edge = clip.w * 1.001f;
      sides = uint8_t((clip.x < -edge ? 1 : 0) | (clip.x > edge ? 2 : 0) | (clip.y < -edge ? 4 : 0) |
                      (clip.y > edge ? 8 : 0));
    }
    m_PlacedSides[i] = sides;
  }
  BYTE* data = nullptr;
  if (FAILED(m_pPlacedCells->Lock(0, 0, &data, D3DLOCK_DISCARD))) return false;
  uint32_t* index = reinterpret_cast<uint32_t*>(data);
  uint32_t cells = 0;
  for (uint32_t r = 0; r + 1 < rows; ++r)
    for (uint32_t c = 0; c + 1 < columns; ++c) {
      const uint32_t k = r * columns + c;
      // A cell goes only if all four corners share a side. Bits 1, 1, 5 and 1 leave 1, so it is
      // dropped; 1, 2, 1 and 2 leave 0, so it stays, because it may span the screen.
      if (m_PlacedSides[k] & m_PlacedSides[k + 1] & m_PlacedSides[k + columns] & m_PlacedSides[k + columns + 1])
        continue;
      const uint32_t quad[6] = {k, k + 1, k + columns, k + 1, k + columns + 1, k + columns};
      std::memcpy(index, quad, sizeof(quad));
      index += 6;
      ++cells;
    }
  m_pPlacedCells->Unlock();
  triangles = cells * 2;
  return true;
}

// Makes the next BindSeenCells fill the list again. With release the buffer goes too, as it must
// before a device reset; without it the storage is reused.
void CMultiCameraClockWater::ForgetSeenCells(bool release) {
  m_SeenCells.current = false;
  if (release) ReleaseAndClear(m_SeenCells.buffer);
}

// Binds the indices of the blocks in view and returns the number of triangles to draw. It reads
// the transforms back from the device, so the world matrix has to be set first, as BeginDraw does.
uint32_t CMultiCameraClockWater::BindSeenCells() {
  IDirect3DDevice8* device = m_pDevice->GetDevice();
  const D3DXMATRIX world(*m_pDevice->GetTransform(D3DTS_WORLD));
  const D3DXMATRIX view(*m_pDevice->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(*m_pDevice->GetTransform(D3DTS_PROJECTION));
  const D3DXMATRIX transform = world * view * projection;
  SeenCells& seen = m_SeenCells;
  // A list stays good while the transform is identical and the heights stay inside the range it
  // was made for. One made for -2 to 3 still serves water between -1 and 2, but a crest of 3.5 has
  // it filled again.
  const bool current = seen.current && seen.low <= m_HeightLow && seen.high >= m_HeightHigh &&
                       std::memcmp(&seen.transform, &transform, sizeof transform) == 0;
  if (!current && !FillSeenCells(seen, transform)) {
    // Without a list of its own the view draws the whole grid.
    seen.current = false;
    device->SetIndices(m_pIndexBuffer, 0);
    return m_IndexCount / 3;
  }
  // With nothing in view the full index buffer is bound but the count is 0, so DrawPass draws
  // nothing.
  device->SetIndices(seen.triangles > 0 ? seen.buffer : m_pIndexBuffer, 0);
  return seen.triangles;
}

// Gives the corners of a box around one block of cells. The bits of k choose x, y and height: k =
// 5 is the last x, the first y and the high end. The far vertex is shared with the next block, and
// the minimum cuts off the last block at the grid's end.
void CMultiCameraClockWater::BlockBox(const std::vector<D3DXVECTOR3>& positions, uint32_t columns, uint32_t r0,
                                      uint32_t c0, D3DXVECTOR3 corners[8]) const {
  const uint32_t c1 = std::min(c0 + kSeenBlock, columns - 1), r1 = std::min(r0 + kSeenBlock, uint32_t(m_Rows) - 1);
  const D3DXVECTOR3& first = positions[size_t(r0) * columns + c0];
  const D3DXVECTOR3& last = positions[size_t(r1) * columns + c1];
  for (int k = 0; k < 8; ++k)
    corners[k] = D3DXVECTOR3(k & 1 ? last.x : first.x, k & 2 ? last.y : first.y, k & 4 ? m_HeightHigh : m_HeightLow);
}

// Tests whole blocks rather than single cells, so it is cheap, and a block partly in view keeps
// all its cells. The heights enter only as a range, which lets BindSeenCells reuse the list while
// the water moves.
bool CMultiCameraClockWater::FillSeenCells(SeenCells& seen, const D3DXMATRIX& transform) {
  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  if (m_Columns < 2 || m_Rows < 2 || positions.size() != m_VertexCount) return false;
  // A grown grid needs a larger list.
  D3DINDEXBUFFER_DESC desc{};
  if (seen.buffer && (FAILED(seen.buffer->GetDesc(&desc)) || desc.Size < m_IndexCount * 4))
    ReleaseAndClear(seen.buffer);
  if (!seen.buffer && FAILED(m_pDevice->CreateIndexBuffer(m_IndexCount * 4, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                          D3DFMT_INDEX32, D3DPOOL_DEFAULT, &seen.buffer))) {
    seen.buffer = nullptr;
    return false;
  }
  const uint32_t columns = m_Columns, cellColumns = columns - 1, cellRows = uint32_t(m_Rows) - 1;
  // Rounds up so that a last, partly filled block is counted: with blocks of 8, 48 cells make 6
  // blocks and 49 make 7.
  const uint32_t blockColumns = (cellColumns + kSeenBlock - 1) / kSeenBlock;
  const uint32_t blockRows = (cellRows + kSeenBlock - 1) / kSeenBlock;
  std::vector<uint8_t> blockSeen(size_t(blockColumns) * blockRows);
  for (uint32_t br = 0; br < blockRows; ++br)
    for (uint32_t bc = 0; bc < blockColumns; ++bc) {
      D3DXVECTOR3 corners[8];
      BlockBox(positions, columns, br * kSeenBlock, bc * kSeenBlock, corners);
      blockSeen[size_t(br) * blockColumns + bc] = !BoxBeyondASide(corners, transform);
    }
  BYTE* data = nullptr;
  if (FAILED(seen.buffer->Lock(0, 0, &data, D3DLOCK_DISCARD))) return false;
  uint32_t* index = reinterpret_cast<uint32_t*>(data);
  uint32_t cells = 0;
  for (uint32_t r = 0; r < cellRows; ++r) {
    const uint8_t* rowSeen = &blockSeen[size_t(r / kSeenBlock) * blockColumns];
    for (uint32_t c = 0; c < cellColumns; ++c) {
      if (!rowSeen[c / kSeenBlock]) continue;
      const uint32_t k = r * columns + c;
      const uint32_t quad[6] = {k, k + 1, k + columns, k + 1, k + columns + 1, k + columns};
      std::memcpy(index, quad, sizeof(quad));
      index += 6;
      ++cells;
    }
  }
  seen.buffer->Unlock();
  // Stored together after the list is complete; BindSeenCells compares the next draw with these
  // values.
  seen.transform = transform;
  seen.low = m_HeightLow;
  seen.high = m_HeightHigh;
  seen.triangles = cells * 2;
  seen.current = true;
  return true;
}

// Marks the tiles of a width by height target that the water's look-ups may read. The result errs
// on the side of too many tiles. False means no bound could be given, and reached then keeps its
// old content.
bool CMultiCameraClockWater::MarkReachedTiles(const D3DXMATRIX& viewProjection, uint32_t width, uint32_t height,
                                              uint32_t tile, std::vector<uint8_t>& reached) {
  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  if (m_Columns < 2 || m_Rows < 2 || positions.size() != m_VertexCount || width == 0 || height == 0 || tile == 0)
    return false;
  float shift = 0;
  if (!m_Effect.LookupShift(m_Position.z + m_HeightLow, m_Position.z + m_HeightHigh, shift)) return false;
  const uint32_t tileColumns = (width + tile - 1) / tile, tileRows = (height + tile - 1) / tile;
  std::vector<uint8_t> marked(size_t(tileColumns) * tileRows, 0);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, m_Position.x, m_Position.y, m_Position.z);
  const D3DXMATRIX transform = world * viewProjection;
  // The shaders' look-up from a place on the screen: scaled by 1 / FOV about
  // the centre; the fixed-function fall-back does not scale it.
  const float fov = m_Effect.GetRefractFov();
  if (!(fov > 0.0f) || !std::isfinite(fov)) return false;
  const float scales[2] = {1.0f / fov, 1.0f};
  const uint32_t columns = m_Columns, cellColumns = columns - 1, cellRows = uint32_t(m_Rows) - 1;
  for (uint32_t r0 = 0; r0 < cellRows; r0 += kSeenBlock)
    for (uint32_t c0 = 0; c0 < cellColumns; c0 += kSeenBlock) {
      D3DXVECTOR3 corners[8];
      BlockBox(positions, columns, r0, c0, corners);
      if (BoxBeyondASide(corners, transform)) continue;
      // Every vertex of the block lies in the box: with all of the box in
      // front of the eye its screen places lie in the box of the corners',
      // and a look-up interpolated over a cell lies between its vertices'.
      float low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
      for (const D3DXVECTOR3& corner : corners) {
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &corner, &transform);
        // A corner at or behind the eye has no bounded place on the screen, so no tile range could
        // be trusted to hold the block.
        if (!(clip.w > 1e-6f)) return false;
        const float ndc[2] = {clip.x / clip.w, clip.y / clip.w};
        for (int axis = 0; axis < 2; ++axis) {
          low[axis] = std::min(low[axis], ndc[axis]);
          high[axis] = std::max(high[axis], ndc[axis]);
        }
      }
      // Texture u runs with x, v against y; a look-up at u reads the texels
      // either side of u x width - 0.5 (two more cover that and rounding), and
      // one clamped beyond the target reads its edge.
      LONG begin[2], end[2];
      const uint32_t size[2] = {width, height};
      for (int axis = 0; axis < 2; ++axis) {
        float from = INFINITY, to = -INFINITY;
        for (float scale : scales) {
          // Maps -1..1 to 0..1, with y turned round. Taking the wider range of both scales covers
          // either way of drawing.
          const float a = 0.5f + 0.5f * low[axis] * scale, b = 0.5f + 0.5f * high[axis] * scale;
          from = std::min(from, axis == 0 ? a : 1.0f - b);
          to = std::max(to, axis == 0 ? b : 1.0f - a);
        }
        const float s = float(size[axis]);
        // For a width of 640, places from -0.5 to 0.5 at scale 1 and no shift give 160 to 480,
        // widened to 157 and 483. With tiles of 32 that marks columns 4 to 15.
        const float lowTexel = std::floor((from - shift) * s) - 3.0f, highTexel = std::ceil((to + shift) * s) + 3.0f;
        if (!std::isfinite(lowTexel) || !std::isfinite(highTexel)) return false;
        begin[axis] = LONG(std::clamp(lowTexel, 0.0f, s - 1.0f));
        // At least 1, so that end - 1 cannot fall below zero in the unsigned division below. A
        // range wholly left of the target becomes 0 to 1, its edge texel.
        end[axis] = LONG(std::clamp(highTexel, 1.0f, s));
        begin[axis] = std::min(begin[axis], end[axis] - 1);
      }
      for (uint32_t ty = uint32_t(begin[1]) / tile; ty <= uint32_t(end[1] - 1) / tile; ++ty)
        for (uint32_t tx = uint32_t(begin[0]) / tile; tx <= uint32_t(end[0] - 1) / tile; ++tx)
          marked[size_t(ty) * tileColumns + tx] = 1;
    }
  reached.swap(marked);
  return true;
}

// Prepares the device for DrawPass. False comes before any device state is touched, and then
// neither DrawPass nor EndDraw should follow; after true, EndDraw has to.
bool CMultiCameraClockWater::BeginDraw() {
  if (!m_bBuffersValid || !m_pVertexBuffer || !m_pIndexBuffer || m_IndexCount == 0) return false;
  IDirect3DDevice8* device = m_pDevice->GetDevice();
  if (!device || !m_Effect.GetMaterial()) return false;
  m_Effect.Bind();
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, m_Position.x, m_Position.y, m_Position.z);
  // Must come before BindSeenCells, which leaves cells out by this world matrix. The position
  // lives here rather than in the vertices, so moving the water needs no rebuild.
  m_pDevice->SetTransform(D3DTS_WORLD, &world);
  device->SetStreamSource(0, m_pVertexBuffer, kVertexStride);
  device->SetStreamSource(1, m_pTangentBuffer, kTangentStride);
  m_DrawTriangles = BindSeenCells();
  return true;
}

// Draws one pass of the material, or only its depth. The changes made through m_pDevice sit
// between PushStates and PopStates, so they do not leak into later draws.
void CMultiCameraClockWater::DrawPass(int32_t pass, bool depthOnly) {
  IDirect3DDevice8* device = m_pDevice->GetDevice();
  m_pDevice->PushStates();
  device->SetVertexShader(kVertexFormat);
  m_Effect.GetMaterial()->Apply(device, pass);
  m_pDevice->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
  m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Set after Apply so that these states win over the ones the material pass brings: no colour is
  // written, and depth is tested and written.
  if (depthOnly) {
    m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // No texture is read: the pixel work is the depth test alone.
    m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  if (m_DrawTriangles > 0) device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, m_VertexCount, 0, m_DrawTriangles);
  m_pDevice->PopStates();
}

void CMultiCameraClockWater::EndDraw() {
  // Stream 1 would keep the tangent buffer referenced past a reset.
  m_pDevice->GetDevice()->SetStreamSource(1, nullptr, 0);
}

void CMultiCameraClockWater::Draw() {
  if (!BeginDraw()) return;
  const int32_t passes = m_Effect.GetPassCount();
  for (int32_t pass = 0; pass < passes; ++pass) DrawPass(pass, false);
  EndDraw();
}

// Lays the water's depth using pass 0, so the material needs at least one pass. The flag is
// cleared first, so a failed attempt does not leave GetDepthCover relying on an earlier one.
void CMultiCameraClockWater::DrawDepth() {
  m_bDepthLaid = false;
  if (m_Effect.GetPassCount() < 1 || !BeginDraw()) return;
  DrawPass(0, true);
  EndDraw();
  m_bDepthLaid = true;
}

// Gives the world-space box of the water laid by DrawDepth. It is refused once the grid has
// changed, because the positions then no longer match what was drawn.
bool CMultiCameraClockWater::GetDepthCover(WaterCover& cover) const {
  const std::vector<D3DXVECTOR3>& positions = m_HeightField.Positions();
  if (!m_bDepthLaid || m_bGridChanged || m_Columns < 3 || m_Rows < 3 || positions.size() != m_VertexCount)
    return false;
  const D3DXVECTOR3& first = positions.front();
  const D3DXVECTOR3& last = positions.back();
  cover.low = m_Position.z + m_HeightLow - m_CellSize;
  cover.high = m_Position.z + m_HeightHigh;
  // One cell is taken off each side, which leaves out the strip between the flat border and the
  // moving inside. Vertices from -20 to 10 with cells of 10, at position 100, give 90 to 100.
  cover.minX = m_Position.x + std::min(first.x, last.x) + m_CellSize;
  cover.maxX = m_Position.x + std::max(first.x, last.x) - m_CellSize;
  cover.minY = m_Position.y + std::min(first.y, last.y) + m_CellSize;
  cover.maxY = m_Position.y + std::max(first.y, last.y) - m_CellSize;
  return true;
}

// Call before a device reset: Direct3D 8 refuses to reset while buffers from the default pool
// still exist. Raising m_bGridChanged makes the next Update build them again, while the simulated
// heights are kept.
void CMultiCameraClockWater::InvalidateDeviceObjects() {
  ReleaseBuffers();
  m_bBuffersValid = false;
  m_bGridChanged = true;
  m_Effect.ReleaseRefractionTexture();
}

HRESULT CMultiCameraClockWater::RestoreDeviceObjects(IDirect3DDevice8*) {
  // The buffers are made again, and refilled, by the next Update; the
  // refraction texture comes back from its record at the next Bind.
  return S_OK;
}

// ---------------------------------------------------------------------------
// The scene's use of the water

std::string WaterPrefix(TuningControl::CControl& tuning) {
  // The result ends in a dot so that callers can append a key directly.
  return Read(tuning, "Water.HighQuality") != 0.0f ? "Water.HighQuality." : "Water.LowQuality.";
}

// Sets the water up for a scene; the order counts. The camera comes before the parameters, which
// need its aspect, and the parameters before InitWaves, which needs the grid and the waves. If the
// refraction texture fails, prefix is already set but the effect has received none of its
// textures.
HRESULT InitWaterForScene(CMultiCameraClockWater& water, RenderToTexture& refraction, TuningControl::CControl& tuning,
                          Scene& scene, IDirect3DCubeTexture8* environment, IDirect3DCubeTexture8* specular,
                          std::string& prefix) {
  g_Log.Printf("InitWater started.\n");
  water.GetEffect().Init(scene.FindMaterial("Water 01"));
  prefix = WaterPrefix(tuning);
  water.SetCamera(scene.GetActiveCamera());
  water.UpdateParameters(tuning, prefix);
  water.InitWaves(Read(tuning, prefix + "WavesInitTime"), 0.03f);
  IDirect3DDevice8* device = CRenderDevice::Instance()->GetDevice();
  // Negative sizes become 0 before the cast, because converting a negative float to an unsigned
  // integer is undefined.
  const HRESULT hr =
      device ? refraction.Create(device, true, UINT(std::max(0.0f, Read(tuning, prefix + "Textures.Refraction.Width"))),
                                 UINT(std::max(0.0f, Read(tuning, prefix + "Textures.Refraction.Height"))))
             : E_FAIL;
  if (FAILED(hr)) {
    g_Log.Printf("Water: Failed to create refraction texture: %s\n", DXErrorText(hr).c_str());
    return hr;
  }
  WaterEffect& effect = water.GetEffect();
  effect.SetRefractionTexture(refraction.texture);
  effect.SetRefractionSource(&refraction);
  effect.SetEnvironmentTexture(environment);
  effect.SetSpecularTexture(specular);
  if (!tuning.FindLeaf("Water.Enable")) tuning.GetLeaf("Water.Enable", 1.0f);
  g_Log.Printf("InitWater end.\n");
  return S_OK;
}

// Reads the position on each call, so tuning can move the water while it runs.
void UpdateWaterSurface(CMultiCameraClockWater& water, TuningControl::CControl& tuning, const std::string& prefix) {
  water.SetPosition(Read(tuning, prefix + "Position.x"), Read(tuning, prefix + "Position.y"),
                    Read(tuning, prefix + "Position.z"));
  water.Update();
}

// Updates and draws in one call; with UpdateWaterSurface alone a caller can place other work, such
// as DrawDepth, before the colour passes.
void DrawWaterSurface(CMultiCameraClockWater& water, TuningControl::CControl& tuning, const std::string& prefix) {
  UpdateWaterSurface(water, tuning, prefix);
  water.Draw();
}
