// D3DX 8 meshes: triangle lists in one vertex and one index buffer with a
// per-face attribute, built from an FVF or a vertex declaration, with
// adjacency, point representatives, attribute sorting and vertex-cache
// optimisation; FVF helpers and bounding volumes.
//
// Does not: load .x files, simplify, skin, make progressive or patch meshes,
//   or strip-reorder (D3DXMESHOPT_STRIPREORDER is taken as VERTEXCACHE).
#pragma once

#include "d3d8.h"
#include "d3dx8core.h"
#include "d3dx8math.h"

enum _D3DXMESH {
  D3DXMESH_32BIT = 0x001,
  D3DXMESH_DONOTCLIP = 0x002,
  D3DXMESH_POINTS = 0x004,
  D3DXMESH_RTPATCHES = 0x008,
  D3DXMESH_NPATCHES = 0x4000,
  D3DXMESH_VB_SYSTEMMEM = 0x010,
  D3DXMESH_VB_MANAGED = 0x020,
  D3DXMESH_VB_WRITEONLY = 0x040,
  D3DXMESH_VB_DYNAMIC = 0x080,
  D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000,
  D3DXMESH_IB_SYSTEMMEM = 0x100,
  D3DXMESH_IB_MANAGED = 0x200,
  D3DXMESH_IB_WRITEONLY = 0x400,
  D3DXMESH_IB_DYNAMIC = 0x800,
  D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000,
  D3DXMESH_VB_SHARE = 0x1000,
  D3DXMESH_USEHWONLY = 0x2000,
  D3DXMESH_SYSTEMMEM = 0x110,
  D3DXMESH_MANAGED = 0x220,
  D3DXMESH_WRITEONLY = 0x440,
  D3DXMESH_DYNAMIC = 0x880,
  D3DXMESH_SOFTWAREPROCESSING = 0x18000,
};

enum _D3DXMESHOPT {
  D3DXMESHOPT_COMPACT = 0x01000000,
  D3DXMESHOPT_ATTRSORT = 0x02000000,
  D3DXMESHOPT_VERTEXCACHE = 0x04000000,
  D3DXMESHOPT_STRIPREORDER = 0x08000000,
  D3DXMESHOPT_IGNOREVERTS = 0x10000000,
};

// Tokens in a vertex declaration made from an FVF, END included.
#define MAX_FVF_DECL_SIZE 20

typedef struct _D3DXATTRIBUTERANGE {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
} D3DXATTRIBUTERANGE, *LPD3DXATTRIBUTERANGE;

struct ID3DXMesh;
typedef ID3DXMesh* LPD3DXMESH;

DEFINE_GUID(IID_ID3DXBaseMesh, 0x2a835771, 0xbf4d, 0x43f4, 0x8e, 0x14, 0x82, 0xa8, 0x09, 0xf1, 0x7d, 0x8a);
DEFINE_GUID(IID_ID3DXMesh, 0xccae5c3b, 0x4dd1, 0x4d0f, 0x99, 0x7e, 0x46, 0x84, 0xca, 0x64, 0x55, 0x7f);

DECLARE_INTERFACE_(ID3DXBaseMesh, IUnknown) {
  // Draws the faces of one attribute value (SetStreamSource, SetIndices,
  // SetVertexShader with the FVF, DrawIndexedPrimitive).
  STDMETHOD(DrawSubset)(DWORD attribId) PURE;
  STDMETHOD_(DWORD, GetNumFaces)(THIS) PURE;
  STDMETHOD_(DWORD, GetNumVertices)(THIS) PURE;
  STDMETHOD_(DWORD, GetFVF)(THIS) PURE;
  STDMETHOD(GetDeclaration)(DWORD declaration[MAX_FVF_DECL_SIZE]) PURE;
  STDMETHOD_(DWORD, GetOptions)(THIS) PURE;
  STDMETHOD(GetDevice)(LPDIRECT3DDEVICE8* device) PURE;
  STDMETHOD(CloneMeshFVF)(DWORD options, DWORD fvf, LPDIRECT3DDEVICE8 device, LPD3DXMESH* cloneMesh) PURE;
  STDMETHOD(CloneMesh)(DWORD options, const DWORD* declaration, LPDIRECT3DDEVICE8 device, LPD3DXMESH* cloneMesh) PURE;
  STDMETHOD(GetVertexBuffer)(LPDIRECT3DVERTEXBUFFER8* vertexBuffer) PURE;
  STDMETHOD(GetIndexBuffer)(LPDIRECT3DINDEXBUFFER8* indexBuffer) PURE;
  STDMETHOD(LockVertexBuffer)(DWORD flags, BYTE** data) PURE;
  STDMETHOD(UnlockVertexBuffer)(THIS) PURE;
  STDMETHOD(LockIndexBuffer)(DWORD flags, BYTE** data) PURE;
  STDMETHOD(UnlockIndexBuffer)(THIS) PURE;
  STDMETHOD(GetAttributeTable)(D3DXATTRIBUTERANGE* attribTable, DWORD* attribTableSize) PURE;
  STDMETHOD(ConvertPointRepsToAdjacency)(const DWORD* pointReps, DWORD* adjacency) PURE;
  STDMETHOD(ConvertAdjacencyToPointReps)(const DWORD* adjacency, DWORD* pointReps) PURE;
  // Three entries per face: the face across each edge (0xFFFFFFFF: none). Vertices
  // within epsilon of each other in every coordinate count as one.
  STDMETHOD(GenerateAdjacency)(FLOAT epsilon, DWORD* adjacency) PURE;
};

DECLARE_INTERFACE_(ID3DXMesh, ID3DXBaseMesh) {
  STDMETHOD(LockAttributeBuffer)(DWORD flags, DWORD** data) PURE;
  STDMETHOD(UnlockAttributeBuffer)(THIS) PURE;
  STDMETHOD(Optimize)(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                      LPD3DXBUFFER* vertexRemap, LPD3DXMESH* optMesh) PURE;
  // Reorders faces (by attribute, then for the vertex cache) and vertices (by
  // first use, unused ones dropped); faceRemap[new] = old face, the vertex remap
  // buffer holds the old index of each new vertex.
  STDMETHOD(OptimizeInplace)(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                             LPD3DXBUFFER* vertexRemap) PURE;
};

HRESULT WINAPI D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const DWORD* declaration,
                              LPDIRECT3DDEVICE8 device, LPD3DXMESH* mesh);
HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 LPDIRECT3DDEVICE8 device, LPD3DXMESH* mesh);

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf);
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD fvf, DWORD declaration[MAX_FVF_DECL_SIZE]);
HRESULT WINAPI D3DXFVFFromDeclarator(const DWORD* declaration, DWORD* fvf);

HRESULT WINAPI D3DXComputeBoundingBox(PVOID pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* min,
                                      D3DXVECTOR3* max);
HRESULT WINAPI D3DXComputeBoundingSphere(PVOID pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* center,
                                         FLOAT* radius);
