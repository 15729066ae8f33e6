// Basic value types shared by the whole engine.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Rml {

using String = std::string;
using byte = unsigned char;
using TextureHandle = uintptr_t;
using CompiledGeometryHandle = uintptr_t;
template <typename T>
using SharedPtr = std::shared_ptr<T>;
template <typename T>
using UniquePtr = std::unique_ptr<T>;

struct Vector2f {
    float x = 0, y = 0;
    Vector2f() = default;
    Vector2f(float x_, float y_) : x(x_), y(y_) {}
    Vector2f operator+(Vector2f o) const { return {x + o.x, y + o.y}; }
    Vector2f operator-(Vector2f o) const { return {x - o.x, y - o.y}; }
    Vector2f operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vector2f&) const = default;
};

struct Vector2i {
    int x = 0, y = 0;
    Vector2i() = default;
    Vector2i(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const Vector2i&) const = default;
};

// Straight (not premultiplied) 8-bit RGBA.
// Default-constructed: opaque black.
struct Colourb {
    byte red = 0, green = 0, blue = 0, alpha = 255;
    Colourb() = default;
    Colourb(byte r, byte g, byte b, byte a = 255) : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(const Colourb&) const = default;
};

// 16 floats in storage order; a point is the row vector (x, y, z, 1) times the matrix:
// out[j] = sum_i in[i] * m[4i + j], so the translation lives in m[12], m[13], m[14].
struct Matrix4f {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Matrix4f Identity() { return {}; }
    const float* data() const { return m.data(); }
    bool operator==(const Matrix4f&) const = default;
};

// One vertex of the geometry handed to the render interface: 20 bytes.
struct Vertex {
    Vector2f position;
    Colourb colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20);

class Transform;
using TransformPtr = SharedPtr<const Transform>;

// A loosely typed value: property values, attributes and event parameters.
class Variant {
public:
    enum Type { NONE, BOOL, INT, FLOAT, DOUBLE, COLOURB, STRING, TRANSFORMPTR };
    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(int v) : value_(v) {}
    Variant(unsigned v) : value_(int(v)) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(Colourb v) : value_(v) {}
    Variant(const char* v) : value_(String(v)) {}
    Variant(String v) : value_(std::move(v)) {}
    Variant(TransformPtr v) : value_(std::move(v)) {}

    Type GetType() const { return Type(value_.index()); }

    // Converts between numbers, booleans and strings where that makes sense;
    // `fallback` otherwise.
    template <typename T>
    T Get(T fallback = T()) const;

    bool operator==(const Variant& o) const { return value_ == o.value_; }

private:
    std::variant<std::monostate, bool, int, float, double, Colourb, String, TransformPtr> value_;
};

template <>
bool Variant::Get<bool>(bool) const;
template <>
int Variant::Get<int>(int) const;
template <>
float Variant::Get<float>(float) const;
template <>
double Variant::Get<double>(double) const;
template <>
Colourb Variant::Get<Colourb>(Colourb) const;
template <>
String Variant::Get<String>(String) const;
template <>
TransformPtr Variant::Get<TransformPtr>(TransformPtr) const;
template <>
unsigned Variant::Get<unsigned>(unsigned) const;

using Dictionary = std::unordered_map<String, Variant>;
using ElementAttributes = Dictionary;
using XMLAttributes = Dictionary;

class Element;
class ElementDocument;
class Context;
using ElementPtr = std::unique_ptr<Element>;
using ElementList = std::vector<Element*>;

} // namespace Rml
