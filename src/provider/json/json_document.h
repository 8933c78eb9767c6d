#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// One node of a parsed JSON document. Every node owns its children; a document is the
// tree under its root.
class TJsonValue {
public:
    enum class TKind { object, array, string, integer, float_, boolean, null };

    struct TMember;
    using TObject = std::vector<TMember>;
    using TArray = std::vector<TJsonValue>;

    // Declared here and defaulted below, where TMember is complete: every compiler then
    // accepts the vector of incomplete members inside the class.
    TJsonValue();  // null
    ~TJsonValue();
    TJsonValue(const TJsonValue& other);
    TJsonValue(TJsonValue&& other) noexcept;
    TJsonValue& operator=(const TJsonValue& other);
    TJsonValue& operator=(TJsonValue&& other) noexcept;

    // Inline: the reader makes one value per token.
    // Defined after TMember, which must be complete for them.
    static TJsonValue makeObject();
    static TJsonValue makeObject(TObject members);
    static TJsonValue makeArray();
    static TJsonValue makeArray(TArray elements);
    static TJsonValue makeString(std::string text) { return TJsonValue(std::move(text)); }
    // Integers are kept in one form per value (non-negative ones unsigned), so equal numbers
    // compare equal whichever maker built them.
    static TJsonValue makeSigned(std::int64_t value) {
        return value >= 0 ? TJsonValue(TUnsigned{static_cast<std::uint64_t>(value)}) : TJsonValue(TSigned{value});
    }
    static TJsonValue makeUnsigned(std::uint64_t value) { return TJsonValue(TUnsigned{value}); }
    static TJsonValue makeFloat(double value) { return TJsonValue(value); }
    static TJsonValue makeBoolean(bool value) { return TJsonValue(value); }

    TKind kind() const;
    bool isObject() const { return kind() == TKind::object; }
    bool isArray() const { return kind() == TKind::array; }

    // Valid only for the matching kind.
    const TObject& members() const;
    TObject& members();
    const TArray& elements() const;
    TArray& elements();
    const std::string& text() const;
    bool isNegativeInteger() const;
    std::int64_t signedValue() const;
    std::uint64_t unsignedValue() const;
    double floatValue() const;
    bool booleanValue() const;

    // The member of that exact name, or null when there is none.
    const TJsonValue* findMember(std::string_view name) const;

    bool operator==(const TJsonValue& other) const;

private:
    // The reader builds values in place, one per token.
    friend class TJsonReader;

    struct TNull {
        bool operator==(const TNull&) const = default;
    };
    struct TSigned {
        std::int64_t value;
        bool operator==(const TSigned&) const = default;
    };
    struct TUnsigned {
        std::uint64_t value;
        bool operator==(const TUnsigned&) const = default;
    };
    using TData = std::variant<TNull, TObject, TArray, std::string, TSigned, TUnsigned, double, bool>;

    template <typename TAlternative>
    requires(!std::is_same_v<std::remove_cvref_t<TAlternative>, TJsonValue>) explicit TJsonValue(
        TAlternative&& alternative)
        : data_(std::in_place_type<std::remove_cvref_t<TAlternative>>, std::forward<TAlternative>(alternative)) {}

    TData data_;
};

struct TJsonValue::TMember {
    std::string name;
    TJsonValue value;
    bool operator==(const TMember&) const = default;
};

inline TJsonValue::TJsonValue() = default;
inline TJsonValue::~TJsonValue() = default;
inline TJsonValue::TJsonValue(const TJsonValue& other) = default;
inline TJsonValue::TJsonValue(TJsonValue&& other) noexcept = default;
inline TJsonValue& TJsonValue::operator=(const TJsonValue& other) = default;
inline TJsonValue& TJsonValue::operator=(TJsonValue&& other) noexcept = default;
inline TJsonValue TJsonValue::makeObject() { return TJsonValue(TObject{}); }
inline TJsonValue TJsonValue::makeObject(TObject members) { return TJsonValue(std::move(members)); }
inline TJsonValue TJsonValue::makeArray() { return TJsonValue(TArray{}); }
inline TJsonValue TJsonValue::makeArray(TArray elements) { return TJsonValue(std::move(elements)); }

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int maxJsonNesting = 1000;

// Reads one value from the text; no value (and no error) when the text holds only
// whitespace. Text after the value is not read. Errors raise TAppError.
std::optional<TJsonValue> parseJsonDocument(std::string_view text);

// Accessors; each raises TAppError with the reader's message on a missing member or wrong kind.
std::string stringMember(const TJsonValue& object, std::string_view name);
const TJsonValue& objectMember(const TJsonValue& object, std::string_view name);
const TJsonValue& arrayMember(const TJsonValue& object, std::string_view name);
const TJsonValue& objectElement(const TJsonValue& array, long long index);
std::size_t elementCount(const TJsonValue& array);

// The 17-significant-digit text form of a float, for example 4.0700000000000003E+001.
std::string floatText(double value);

// Pretty-printed text, LF line ends, no final line end.
std::string formatJsonDocument(const TJsonValue& value, int indent = 2);
