// The units of one scene: made from scene objects (or cloned from a unit's
// whole model), asked about each other (nearest unit, overlaps), given
// settings together, and the named custom paths a script builds from points,
// including the closed "FilletRect" loop of two straight sides and two half
// circles.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "animation/LuaBinding.h"
#include "d3dx8math.h"

class CPath;
class CUnit;
class CUnitSurface;
class Scene;

class UnitManager {
 public:
  UnitManager() = default;
  ~UnitManager();
  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  // The host's set-up: where models are found, the surface new units and
  // paths walk on, the state that holds the units' globals.
  void Setup(Scene* scene, CUnitSurface* surface, lua_State* state);

  // Script methods.
  int AddUnitMethod(lua_State* state);
  int SetUsageFrustumCulling(lua_State* state);
  int SetBoundingBoxScale(lua_State* state);
  int OutputDebugInfo(lua_State* state);
  int CloneMethod(lua_State* state);
  int GetUnit(lua_State* state);
  int AddCustomPathPoint(lua_State* state);
  int BuildCustomPathMethod(lua_State* state);
  int SetPathLoop(lua_State* state);

  CUnit* AddUnit(const std::string& modelName, const std::string& meshName, const std::string& unitName,
                 const std::string& functionName, lua_State* state);
  CUnit* Clone(const std::string& sourceName, const std::string& postfix, const std::string& functionName,
               lua_State* state);
  void BuildCustomPath(const std::string& name, const std::string& type);
  void BuildPathFromPoints(const std::string& name);
  void BuildCustomPathFilletRect(const std::string& name);

  CUnit* FindUnit(const std::string& name) const;
  CUnit* FindNearestUnit(const CUnit* unit) const;
  bool IsColliding(const CUnit* unit) const;
  bool IsCollidingAt(const CUnit* unit, const D3DXVECTOR3& point) const;
  CPath* FindPath(const std::string& name) const;
  size_t GetUnitCount() const { return m_Units.size(); }
  CUnit* GetUnitAt(int index) const;
  const std::vector<CUnit*>& GetUnits() const { return m_Units; }
  const std::vector<D3DXVECTOR3>& GetPendingPoints() const { return m_PendingPoints; }
  void AddPendingPoint(const D3DXVECTOR3& point) { m_PendingPoints.push_back(point); }

  void DeleteUnit(CUnit* unit);
  void ClearPaths();

  static const MethodTableRow<UnitManager> kMethods[];
  static UnitManager* Create(lua_State* state);

 private:
  std::vector<CUnit*> m_Units;  // by ascending priority
  Scene* m_pScene = nullptr;
  CUnitSurface* m_pSurface = nullptr;
  int32_t m_NextPriority = 0;
  lua_State* m_pState = nullptr;
  std::map<std::string, CPath*> m_Paths;
  std::vector<D3DXVECTOR3> m_PendingPoints;
  bool m_bDebugOutput = false;
};
