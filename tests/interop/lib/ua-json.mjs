// The JSON form in which the interop scripts print OPC UA values (see README.md, "Value JSON").
// The server writes the initial values of its variables in this form and the client script prints
// what it reads in the same form, so a test can compare them with plain JSON equality.
import { DataType, VariantArrayType } from "node-opcua";

function int64ToString(dataType, v) {
    if (typeof v === "bigint") return v.toString();
    if (typeof v === "number") return String(v);
    if (Array.isArray(v) && v.length === 2) {
        // high and low 32-bit words
        const raw = (BigInt(v[0] >>> 0) << 32n) | BigInt(v[1] >>> 0);
        return (dataType === DataType.Int64 ? BigInt.asIntN(64, raw) : raw).toString();
    }
    return String(v);
}

// Any value without its built-in type known (structure fields, event fields).
export function plainToJson(v) {
    if (v === null || v === undefined) return null;
    if (typeof v === "bigint") return v.toString();
    if (typeof v === "number" || typeof v === "boolean" || typeof v === "string") return v;
    if (v instanceof Date) return v.toISOString();
    if (Buffer.isBuffer(v)) return v.toString("base64");
    if (ArrayBuffer.isView(v)) return Array.from(v, plainToJson);
    if (Array.isArray(v)) return v.map(plainToJson);
    if (v.constructor && v.constructor.name === "Variant") return variantToJson(v);
    if (v.constructor && v.constructor.name === "QualifiedName") {
        return { namespaceIndex: v.namespaceIndex, name: v.name ?? null };
    }
    if (v.constructor && v.constructor.name === "LocalizedText") {
        return { locale: v.locale || null, text: v.text ?? null };
    }
    if (v.schema && Array.isArray(v.schema.fields)) return structureToJson(v);
    if (v.constructor && /NodeId$/.test(v.constructor.name)) return v.toString();
    if (v.constructor && v.constructor.name === "StatusCode") return v.value;
    const out = {};
    for (const [k, x] of Object.entries(v)) out[k] = plainToJson(x);
    return out;
}

function structureToJson(obj) {
    // Fields of the base types first, as they are encoded.
    const schemas = [];
    for (let s = obj.schema; s; s = typeof s.getBaseSchema === "function" ? s.getBaseSchema() : null) schemas.unshift(s);
    const fields = {};
    for (const s of schemas) {
        for (const f of s.fields) {
            const v = obj[f.name];
            const int64 = DataType[f.fieldType];
            fields[f.originalName || f.name] =
                (int64 === DataType.Int64 || int64 === DataType.UInt64) && v != null
                    ? (f.isArray ? Array.from(v, (x) => int64ToString(int64, x)) : int64ToString(int64, v))
                    : plainToJson(v);
        }
    }
    return { typeName: obj.schema.name, fields };
}

function scalarToJson(dataType, v) {
    if (v === null || v === undefined) return null;
    switch (dataType) {
        case DataType.Int64:
        case DataType.UInt64:
            return int64ToString(dataType, v);
        case DataType.Float:
        case DataType.Double:
            if (Number.isNaN(v)) return "NaN";
            if (v === Infinity) return "Infinity";
            if (v === -Infinity) return "-Infinity";
            return v;
        case DataType.DateTime:
            return v instanceof Date ? v.toISOString() : String(v);
        case DataType.Guid:
            return String(v).toUpperCase();
        case DataType.ByteString:
            return Buffer.from(v).toString("base64");
        case DataType.NodeId:
        case DataType.ExpandedNodeId:
            return v.toString();
        case DataType.StatusCode:
            return v.value;
        case DataType.DataValue:
            return {
                value: v.value ? variantToJson(v.value) : null,
                statusCode: v.statusCode ? v.statusCode.value : 0,
                sourceTimestamp: v.sourceTimestamp ? v.sourceTimestamp.toISOString() : null,
            };
        case DataType.DiagnosticInfo:
            return {
                symbolicId: v.symbolicId ?? -1,
                namespaceURI: v.namespaceURI ?? -1,
                localizedText: v.localizedText ?? -1,
                locale: v.locale ?? -1,
                additionalInfo: v.additionalInfo ?? null,
                innerStatusCode: v.innerStatusCode ? v.innerStatusCode.value : 0,
            };
        case DataType.Variant:
            return variantToJson(v);
        default:
            return plainToJson(v);
    }
}

// { type, value } for a scalar; { type, array: true, value: [...] } for an array;
// plus dimensions: [d0, d1, ...] for a matrix (value is flat, in row-major order).
export function variantToJson(variant) {
    if (!variant || variant.dataType === DataType.Null) return { type: "Null", value: null };
    const type = DataType[variant.dataType];
    if (variant.arrayType === VariantArrayType.Scalar) {
        return { type, value: scalarToJson(variant.dataType, variant.value) };
    }
    const items = variant.value == null ? [] : Array.from(variant.value, (x) => scalarToJson(variant.dataType, x));
    const out = { type, array: true, value: items };
    if (variant.arrayType === VariantArrayType.Matrix) out.dimensions = Array.from(variant.dimensions || []);
    return out;
}

export function dataValueToJson(dv) {
    const out = {
        statusCode: dv.statusCode ? dv.statusCode.value : 0,
        status: dv.statusCode ? dv.statusCode.name : "Good",
        value: variantToJson(dv.value),
    };
    if (dv.sourceTimestamp) out.sourceTimestamp = dv.sourceTimestamp.toISOString();
    return out;
}

