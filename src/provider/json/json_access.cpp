/*
 * Reads named members and indexed elements of a parsed JSON tree, raising TAppError with a
 * readable message when a member is missing or has the wrong type. Every member accessor goes
 * through requireMember, which first demands an object. stringMember also turns numbers and
 * booleans into text, while objectMember, arrayMember and objectElement insist on the exact type.
 */
#include <string>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/json/json_document.h"

namespace {

// Asking for a member of a non-object gives the type error, not the unknown-member error.
const TJsonValue& requireMember(const TJsonValue& object, std::string_view name) {
    if (!object.isObject()) {
        throw TAppError(tr("Invalid type cast"));
    }
    const TJsonValue* member = object.findMember(name);
    if (member == nullptr) {
        throw TAppError(formatText(tr("Unknown object member: \"{1}\""), name));
    }
    return *member;
}

}  // namespace

std::string stringMember(const TJsonValue& object, std::string_view name) {
    const TJsonValue& member = requireMember(object, name);
    switch (member.kind()) {
        case TJsonValue::TKind::string:
            return std::string(member.text());
        case TJsonValue::TKind::integer:
            // Negative integers use the signed value and all others the unsigned one, so values
            // above the signed range keep their digits.
            return member.isNegativeInteger() ? std::to_string(member.signedValue())
                                              : std::to_string(member.unsignedValue());
        case TJsonValue::TKind::float_:
            return floatText(member.floatValue());
        case TJsonValue::TKind::boolean:
            // Booleans become "True" or "False" with a capital letter, not JSON's lowercase words.
            return member.booleanValue() ? "True" : "False";
        case TJsonValue::TKind::null:
            throw TAppError(tr("Cannot convert data from Null value"));
        case TJsonValue::TKind::array:
            throw TAppError(tr("Cannot convert data from array value"));
        case TJsonValue::TKind::object:
            // Objects, and any kind the switch does not return for, end in the throw after it.
            break;
    }
    throw TAppError(tr("Cannot convert data from object value"));
}

const TJsonValue& objectMember(const TJsonValue& object, std::string_view name) {
    const TJsonValue& member = requireMember(object, name);
    if (!member.isObject()) {
        throw TAppError(tr("Invalid type cast"));
    }
    return member;
}

const TJsonValue& arrayMember(const TJsonValue& object, std::string_view name) {
    const TJsonValue& member = requireMember(object, name);
    if (!member.isArray()) {
        throw TAppError(tr("Invalid type cast"));
    }
    return member;
}

const TJsonValue& objectElement(const TJsonValue& array, long long index) {
    // The negative check comes before the unsigned cast, so -1 is reported as "-1" instead of
    // wrapping to a huge index.
    if (index < 0 || static_cast<unsigned long long>(index) >= elementCount(array)) {
        throw TAppError(formatText(tr("List index ({1}) out of bounds"), std::to_string(index)));
    }
    const TJsonValue& element = array.elements()[static_cast<std::size_t>(index)];
    if (!element.isObject()) {
        throw TAppError(tr("Invalid type cast"));
    }
    return element;
}

// A non-array counts as empty, so objectElement reports any index on it as out of bounds.
std::size_t elementCount(const TJsonValue& array) { return array.isArray() ? array.elements().size() : 0; }
