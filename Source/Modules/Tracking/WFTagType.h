#pragma once

// The type a tag value is sent with; its text form is the tag's "type" on the wire.
enum WFTagType : unsigned { WFTagTypeString = 0, WFTagTypeNumeric = 1, WFTagTypeTimestamp = 2 };
