// Method arguments: the editor state of each input from the signature, and the texts of a call.
import { editToVariantJson, emptyEditValue, toSchemaEdit, type Check, type EditValue, type TypeSchema } from './value-forms';

export interface ArgumentSignature {
  key: string;
  name: string;
  description: string;
  optional: boolean;
  constraint: { dataTypeId: string; valueRank: number; arrayDimensions: number[] };
}

export type SchemaEntry = Pick<TypeSchema, 'id' | 'name' | 'variantType'> & Partial<TypeSchema>;

export interface ArgumentInput {
  signature: ArgumentSignature;
  typeId: number;
  typeName: string;
  edit: EditValue;
  /** An optional trailing argument the user leaves out of the call. */
  omitted: boolean;
}

/** The built-in type an argument travels as: from its data type's schema, else Variant. */
export function argumentType(signature: ArgumentSignature, schemas: readonly SchemaEntry[]): { typeId: number; typeName: string } {
  const schema = schemas.find((s) => s.id === signature.constraint.dataTypeId);
  return { typeId: schema?.variantType ?? 24, typeName: schema?.name ?? signature.constraint.dataTypeId };
}

export function initialInputs(signatures: readonly ArgumentSignature[], schemas: readonly SchemaEntry[]): ArgumentInput[] {
  return signatures.map((signature) => {
    const { typeId, typeName } = argumentType(signature, schemas);
    const isArray = signature.constraint.valueRank >= 0;
    return {
      signature,
      typeId,
      typeName,
      edit: isArray
        ? { kind: 'array', typeId, items: [] }
        : typeId === 22
          ? toSchemaEdit(signature.constraint.dataTypeId, null, false, schemas as TypeSchema[])
          : emptyEditValue(typeId),
      omitted: false,
    };
  });
}

/**
 * The inputArguments of a CallTyped: one Variant JSON text per argument up to the last one given. Only optional
 * arguments can be left out, and only at the end: an omitted argument followed by a given one is an error.
 */
export function callArguments(inputs: readonly ArgumentInput[]): Check<string[]> {
  let end = inputs.length;
  while (end > 0 && inputs[end - 1].omitted && inputs[end - 1].signature.optional) end--;
  const texts: string[] = [];
  for (let i = 0; i < end; i++) {
    const input = inputs[i];
    if (input.omitted)
      return { ok: false, error: 'Only trailing optional arguments can be left out', path: input.signature.name };
    const json = editToVariantJson(input.edit, input.typeId);
    if (!json.ok) return { ok: false, error: json.error, path: `${input.signature.name}${json.path}` };
    texts.push(json.value);
  }
  return { ok: true, value: texts };
}
