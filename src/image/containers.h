// Image containers: one-, two- and three-dimensional arrays that own one heap
// block and record their extents. Layout is row-major with x fastest, so the
// file formats can write the block as it lies in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

// A complex element: two doubles, zero by default.
struct CompX {
  double Re = 0.0;
  double Im = 0.0;
};

namespace container_detail {

// Allocates `count` elements without initialising them (CompX is always
// zero). A count whose byte size cannot be represented, or a negative count,
// is requested as the largest possible size and so fails with bad_alloc. The
// request itself is made without throwing and a refusal becomes bad_alloc
// here, so that a refused request travels up as bad_alloc under every
// allocator, a sanitizer's too.
template <typename T>
T* Allocate(std::int64_t count) {
  constexpr std::size_t max_elements = std::numeric_limits<std::size_t>::max() / sizeof(T);
  if (count < 0 || static_cast<std::uint64_t>(count) > max_elements) throw std::bad_alloc();
  std::size_t n = static_cast<std::size_t>(count);
  T* data = new (std::nothrow) T[n];
  if (data == nullptr) throw std::bad_alloc();
  return data;
}

// Element count of a W x H image, in 64 bits.
inline std::int64_t PixelCount(int W, int H) { return static_cast<std::int64_t>(W) * H; }

// Row length in bytes of W elements of T, as the 32-bit field holds it.
template <typename T>
int RowBytes(int W) {
  return static_cast<int>(static_cast<std::int64_t>(W) * static_cast<std::int64_t>(sizeof(T)));
}

template <typename T>
void Release(T*& data) {
  delete[] data;
  data = nullptr;
}

}  // namespace container_detail

// One-dimensional sequence of W elements.
template <typename T>
struct FDTModel {
  T* data = nullptr;
  int W = 1;

  FDTModel() : data(container_detail::Allocate<T>(1)) {}
  explicit FDTModel(int _W) : W(_W <= 0 ? 1 : _W) { data = container_detail::Allocate<T>(W); }
  FDTModel(const FDTModel& other) : W(other.W) {
    data = container_detail::Allocate<T>(W);
    for (int i = 0; i < W; ++i) data[i] = other.data[i];
  }
  FDTModel& operator=(const FDTModel&) = delete;
  ~FDTModel() { container_detail::Release(data); }

  T& operator()(int index) { return data[index]; }
  const T& operator()(int index) const { return data[index]; }
  T& operator[](int index) { return data[index]; }
  const T& operator[](int index) const { return data[index]; }
};

// Two-dimensional image: pixel (x, y) is element y * W + x.
template <typename T>
struct F2DTModel {
  T* data = nullptr;
  int W = 1;
  int H = 1;
  int Wstride = static_cast<int>(sizeof(T));

  F2DTModel() : data(container_detail::Allocate<T>(1)) { data[0] = T{}; }
  F2DTModel(int _W, int _H) : W(_W <= 0 ? 1 : _W), H(_H <= 0 ? 1 : _H) {
    Wstride = container_detail::RowBytes<T>(W);
    data = container_detail::Allocate<T>(container_detail::PixelCount(W, H));
  }
  F2DTModel(const F2DTModel& other) : W(other.W), H(other.H), Wstride(other.Wstride) {
    data = container_detail::Allocate<T>(container_detail::PixelCount(W, H));
    std::copy_n(other.data, container_detail::PixelCount(W, H), data);
  }
  F2DTModel& operator=(const F2DTModel& other) {
    if (this == &other) return *this;
    T* fresh = container_detail::Allocate<T>(container_detail::PixelCount(other.W, other.H));
    container_detail::Release(data);
    data = fresh;
    W = other.W;
    H = other.H;
    Wstride = other.Wstride;
    std::copy_n(other.data, container_detail::PixelCount(W, H), data);
    return *this;
  }
  ~F2DTModel() { container_detail::Release(data); }

  T& operator()(std::int64_t index) { return data[index]; }
  const T& operator()(std::int64_t index) const { return data[index]; }
  T& operator()(int y, int x) { return data[static_cast<std::int64_t>(W) * y + x]; }
  const T& operator()(int y, int x) const { return data[static_cast<std::int64_t>(W) * y + x]; }
  // Pointer to the first byte of row `index`.
  unsigned char* operator[](int index) {
    return reinterpret_cast<unsigned char*>(data) + static_cast<std::ptrdiff_t>(Wstride) * index;
  }
  const unsigned char* operator[](int index) const {
    return reinterpret_cast<const unsigned char*>(data) + static_cast<std::ptrdiff_t>(Wstride) * index;
  }

  int GetW() const { return W; }
  int GetH() const { return H; }
  void SetWstride(int _W) { Wstride = container_detail::RowBytes<T>(_W); }
};

// Three-dimensional volume: voxel (x, y, z) is element (z * H + y) * W + x.
template <typename T>
struct F3DTModel {
  T* data = nullptr;
  std::int64_t W = 1;
  std::int64_t H = 1;
  std::int64_t Z = 1;
  std::int64_t Wstride = 0;

  F3DTModel() : data(container_detail::Allocate<T>(1)) { data[0] = T{}; }
  F3DTModel(const F3DTModel&) = delete;
  F3DTModel& operator=(const F3DTModel&) = delete;
  ~F3DTModel() { container_detail::Release(data); }

  std::int64_t Count() const { return W * H * Z; }

  T& operator()(std::int64_t index) { return data[index]; }
  const T& operator()(std::int64_t index) const { return data[index]; }
  T& operator()(int z, int y, int x) { return data[(H * z + y) * W + x]; }
  const T& operator()(int z, int y, int x) const { return data[(H * z + y) * W + x]; }

  int GetW() const { return static_cast<int>(W); }
  int GetH() const { return static_cast<int>(H); }
  int GetZ() const { return static_cast<int>(Z); }
  void SetWstride(std::int64_t _W) { Wstride = 8 * static_cast<std::int64_t>(static_cast<int>(_W)); }
};

// Resizing never keeps the contents of an image container. The extents are set
// before the allocation, and a failed allocation leaves a null block that is
// safe to destroy.
template <typename T>
void Resize(FDTModel<T>& model, int W) {
  model.W = W;
  container_detail::Release(model.data);
  model.data = container_detail::Allocate<T>(W);
}

template <typename T>
void Resize(F2DTModel<T>& image, int W, int H) {
  image.W = W;
  image.H = H;
  image.Wstride = container_detail::RowBytes<T>(W);
  container_detail::Release(image.data);
  image.data = container_detail::Allocate<T>(container_detail::PixelCount(W, H));
}

template <typename T>
void Resize(F3DTModel<T>& volume, std::int64_t W, std::int64_t H, std::int64_t Z) {
  volume.W = W;
  volume.H = H;
  volume.Z = Z;
  volume.SetWstride(W);
  container_detail::Release(volume.data);
  std::int64_t count = 0;
  if (__builtin_mul_overflow(W, H, &count) || __builtin_mul_overflow(count, Z, &count)) throw std::bad_alloc();
  volume.data = container_detail::Allocate<T>(count);
}

// A table of doubles: H rows of W values; values that existed are kept, new
// ones are 0.0.
inline void Resize(std::vector<std::vector<double>>& table, int W, int H) {
  table.resize(static_cast<std::size_t>(H));
  for (auto& row : table) row.resize(static_cast<std::size_t>(W), 0.0);
}

// Zero-filled sequences. A negative count is a length error of std::vector.
inline std::vector<int> CreateVI(int W) { return std::vector<int>(static_cast<std::size_t>(W)); }
inline std::vector<double> CreateVD(int W) { return std::vector<double>(static_cast<std::size_t>(W)); }
inline std::vector<unsigned char> CreateVUC(int W) { return std::vector<unsigned char>(static_cast<std::size_t>(W)); }
