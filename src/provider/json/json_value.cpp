#include <utility>

#include "provider/json/json_document.h"

TJsonValue::TKind TJsonValue::kind() const {
    switch (data_.index()) {
        case 1:
            return TKind::object;
        case 2:
            return TKind::array;
        case 3:
            return TKind::string;
        case 4:
        case 5:
            return TKind::integer;
        case 6:
            return TKind::float_;
        case 7:
            return TKind::boolean;
        default:
            return TKind::null;
    }
}

const TJsonValue::TObject& TJsonValue::members() const { return std::get<TObject>(data_); }
TJsonValue::TObject& TJsonValue::members() { return std::get<TObject>(data_); }
const TJsonValue::TArray& TJsonValue::elements() const { return std::get<TArray>(data_); }
TJsonValue::TArray& TJsonValue::elements() { return std::get<TArray>(data_); }
const std::string& TJsonValue::text() const { return std::get<std::string>(data_); }

bool TJsonValue::isNegativeInteger() const { return std::holds_alternative<TSigned>(data_); }

std::int64_t TJsonValue::signedValue() const {
    if (const auto* unsignedNumber = std::get_if<TUnsigned>(&data_)) {
        return static_cast<std::int64_t>(unsignedNumber->value);
    }
    return std::get<TSigned>(data_).value;
}

std::uint64_t TJsonValue::unsignedValue() const { return std::get<TUnsigned>(data_).value; }
double TJsonValue::floatValue() const { return std::get<double>(data_); }
bool TJsonValue::booleanValue() const { return std::get<bool>(data_); }

const TJsonValue* TJsonValue::findMember(std::string_view name) const {
    const auto* members = std::get_if<TObject>(&data_);
    if (members == nullptr) {
        return nullptr;
    }
    for (const TMember& member : *members) {
        if (member.name == name) {
            return &member.value;
        }
    }
    return nullptr;
}

bool TJsonValue::operator==(const TJsonValue& other) const { return data_ == other.data_; }
