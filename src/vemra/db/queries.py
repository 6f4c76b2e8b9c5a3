"""The data statements of the translation memory: matching, the merge of a load batch, reading.

Parameters are positional "%s" ("%%" is a literal percent sign) and cast on the server where the
type matters; ids leave the database as text. Result columns carry the names of the row
records' fields, which are built from them by name. Match statements page by keyset: a NULL
`after_id` asks for the first page, and the order is total, so pages neither skip nor repeat
rows. Exact lookups compare the md5 of the match text first, so that the expression indexes
serve them, and then the texts, so that a collision never gives a false hit.

The merge statements run in the order given, inside a load's transaction, on its staging
tables. A stored row pairs with a staged one by its generated hashes, and only the hashes
are offered to the indexes: the locales (never NULL) are compared with IS NOT DISTINCT FROM.
A large load runs in one transaction, so the planner's statistics do not see the rows it has
written so far; without them every equality looks as selective as any other, and a lookup by
locale pair reads every row of the pair, for each staged row of each batch. The map of
untranslated units looks each staged row up on its own for the same reason, and the three
child deletions look the mapped units' children up by one array of unit ids. The two
statements that look stored rows up also take the load's source locale (every staged row has
it) as a parameter, so that the planner reads only that locale's partition: a comparison with a
staged column cannot prune partitions, and a lookup in each of hundreds of them costs more than
the lookup itself. A stored target matches a staged one when both are NULL or the texts are
equal.

The upsert maps each staged row to the row it wrote, from the rows it returns, with no
look-up of stored rows: an untranslated row never meets the de-duplication key (a NULL digest
matches nothing), so it is inserted under its staged id; a translated one is the stored row
of its key, which the staged row's own hashes and target digest name (the batch holds one
staged row per key).

A stored row merged again loses its reserved payload keys before the new extensions are laid
over it: those keys are written only when their payload is not empty, so a payload that is
gone must not survive from the previous load.

This module holds the statements and nothing else.
"""

ICE_MATCH_QUERY = """
WITH input AS NOT MATERIALIZED (
    SELECT
        %s::text AS source_match_text,
        md5(%s::text) AS source_match_hash,
        %s::text AS placeholder_signature,
        %s::text AS source_locale,
        %s::text AS target_locale,
        %s::text AS previous_source,
        %s::text AS next_source,
        %s::integer AS after_usage_count,
        %s::timestamptz AS after_updated_at,
        %s::uuid AS after_id,
        %s::integer AS page_size
),
keyed AS NOT MATERIALIZED (
    SELECT
        input.*,
        md5(
            input.source_match_text
            || '|' || lower(input.previous_source)
            || '|' || lower(input.next_source)
        ) AS match_context_hash
    FROM input
),
candidates AS NOT MATERIALIZED (
    SELECT
        tu.id::text AS id,
        tu.unit_key,
        tu.source_text,
        tu.target_text,
        tu.status,
        tu.previous_source,
        tu.next_source,
        tu.source_match_text,
        tu.placeholder_signature,
        1.0::double precision AS score,
        'ice'::text AS kind,
        tu.usage_count AS page_usage_count,
        tu.updated_at AS page_updated_at
    FROM translation_units AS tu
    JOIN keyed AS p
      ON md5(tu.source_match_text) = p.source_match_hash
     AND tu.source_match_text = p.source_match_text
     AND md5(
            tu.source_match_text
            || '|' || lower(tu.previous_source)
            || '|' || lower(tu.next_source)
         ) = p.match_context_hash
     AND lower(tu.previous_source) = lower(p.previous_source)
     AND lower(tu.next_source) = lower(p.next_source)
     AND tu.placeholder_signature = p.placeholder_signature
     AND tu.source_locale = p.source_locale
     AND tu.target_locale = p.target_locale
    WHERE tu.target_text IS NOT NULL
)
SELECT
    c.id, c.unit_key, c.source_text, c.target_text, c.status, c.previous_source,
    c.next_source, c.source_match_text, c.placeholder_signature, c.score, c.kind,
    c.page_usage_count, c.page_updated_at
FROM candidates AS c
CROSS JOIN input
WHERE input.after_id IS NULL
   OR (c.page_usage_count, c.page_updated_at, c.id::uuid)
      < (input.after_usage_count, input.after_updated_at, input.after_id)
ORDER BY c.page_usage_count DESC, c.page_updated_at DESC, c.id::uuid DESC
LIMIT (SELECT page_size FROM input);
"""

MATCH_QUERY = """
WITH input AS NOT MATERIALIZED (
    SELECT
        %s::text AS source_match_text,
        md5(%s::text) AS source_match_hash,
        %s::text AS placeholder_signature,
        %s::text AS source_locale,
        %s::text AS target_locale,
        %s::text AS previous_source,
        %s::text AS next_source,
        %s::boolean AS exclude_context,
        %s::integer AS after_usage_count,
        %s::timestamptz AS after_updated_at,
        %s::uuid AS after_id,
        %s::integer AS page_size
),
candidates AS NOT MATERIALIZED (
    SELECT
        tu.id::text AS id,
        tu.unit_key,
        tu.source_text,
        tu.target_text,
        tu.status,
        tu.previous_source,
        tu.next_source,
        tu.source_match_text,
        tu.placeholder_signature,
        1.0::double precision AS score,
        'exact'::text AS kind,
        tu.usage_count AS page_usage_count,
        tu.updated_at AS page_updated_at
    FROM translation_units AS tu
    JOIN input AS p
      ON md5(tu.source_match_text) = p.source_match_hash
     AND tu.source_match_text = p.source_match_text
     AND tu.placeholder_signature = p.placeholder_signature
     AND tu.source_locale = p.source_locale
     AND tu.target_locale = p.target_locale
    WHERE tu.target_text IS NOT NULL
      AND (
          NOT p.exclude_context
          OR lower(tu.previous_source) <> lower(p.previous_source)
          OR lower(tu.next_source) <> lower(p.next_source)
      )
)
SELECT
    c.id, c.unit_key, c.source_text, c.target_text, c.status, c.previous_source,
    c.next_source, c.source_match_text, c.placeholder_signature, c.score, c.kind,
    c.page_usage_count, c.page_updated_at
FROM candidates AS c
CROSS JOIN input
WHERE input.after_id IS NULL
   OR (c.page_usage_count, c.page_updated_at, c.id::uuid)
      < (input.after_usage_count, input.after_updated_at, input.after_id)
ORDER BY c.page_usage_count DESC, c.page_updated_at DESC, c.id::uuid DESC
LIMIT (SELECT page_size FROM input);
"""

FUZZY_MATCH_QUERY = """
WITH input AS NOT MATERIALIZED (
    SELECT
        %s::text AS source_match_text,
        md5(%s::text) AS source_match_hash,
        %s::text AS placeholder_signature,
        %s::text AS source_locale,
        %s::text AS target_locale,
        %s::float AS threshold,
        %s::float AS after_score,
        %s::integer AS after_usage_count,
        %s::timestamptz AS after_updated_at,
        %s::uuid AS after_id,
        %s::integer AS page_size
),
candidates AS NOT MATERIALIZED (
    SELECT
        tu.id::text AS id,
        tu.unit_key,
        tu.source_text,
        tu.target_text,
        tu.status,
        tu.previous_source,
        tu.next_source,
        tu.source_match_text,
        tu.placeholder_signature,
        similarity(tu.source_match_text, p.source_match_text)::double precision AS score,
        'fuzzy'::text AS kind,
        tu.usage_count AS page_usage_count,
        tu.updated_at AS page_updated_at
    FROM translation_units AS tu
    JOIN input AS p
      ON tu.source_match_text %% p.source_match_text
     AND tu.placeholder_signature = p.placeholder_signature
     AND tu.source_locale = p.source_locale
     AND tu.target_locale = p.target_locale
    WHERE tu.target_text IS NOT NULL
      AND NOT (
          md5(tu.source_match_text) = p.source_match_hash
          AND tu.source_match_text = p.source_match_text
      )
      AND similarity(tu.source_match_text, p.source_match_text) >= p.threshold
)
SELECT
    c.id, c.unit_key, c.source_text, c.target_text, c.status, c.previous_source,
    c.next_source, c.source_match_text, c.placeholder_signature, c.score, c.kind,
    c.page_usage_count, c.page_updated_at
FROM candidates AS c
CROSS JOIN input
WHERE input.after_id IS NULL
   OR (c.score, c.page_usage_count, c.page_updated_at, c.id::uuid)
      < (input.after_score, input.after_usage_count, input.after_updated_at, input.after_id)
ORDER BY c.score DESC, c.page_usage_count DESC, c.page_updated_at DESC, c.id::uuid DESC
LIMIT (SELECT page_size FROM input);
"""

# The first exact page and, when it holds fewer rows than the parameter after the two
# statements' own, the first fuzzy page, in one statement (the rows of each keep their kind and
# their order). A match whose exact stage cannot fill its answer then meets its fuzzy candidates
# in the same round trip; otherwise the gate stops the fuzzy scan before it reads anything. The
# two are written without their indentation, so that the text stays short enough for the
# driver to keep its parsed form (4 KiB).
EXACT_THEN_FUZZY_MATCH_QUERY = (
    "\nWITH exact_page AS MATERIALIZED (\n"
    + "\n".join(line.strip() for line in MATCH_QUERY.strip().removesuffix(";").splitlines())
    + "\n),\nfuzzy_page AS NOT MATERIALIZED (\n"
    + "\n".join(
        line.strip() for line in FUZZY_MATCH_QUERY.strip().removesuffix(";").splitlines()
    )
    + "\n)\nSELECT * FROM exact_page\nUNION ALL\nSELECT * FROM fuzzy_page\n"
    + "WHERE (SELECT count(*) FROM exact_page) < %s::integer;\n"
)

UPSERT_UNITS_QUERY = """
WITH merged AS (
INSERT INTO translation_units (
    id, unit_key, source_text, source_match_text, placeholder_signature,
    placeholder_index_version, target_text, source_locale, target_locale, status,
    previous_source, next_source, project, domain, usage_count, plural_variant,
    plural_count, plural_category, extensions
)
SELECT
    staged.id, staged.unit_key, staged.source_text, staged.source_match_text,
    staged.placeholder_signature, staged.placeholder_index_version, staged.target_text,
    staged.source_locale, staged.target_locale, staged.status, staged.previous_source,
    staged.next_source, staged.project, staged.domain, staged.usage_count,
    staged.plural_variant, staged.plural_count, staged.plural_category, staged.extensions
FROM tmp_vemra_units AS staged
ON CONFLICT (source_hash, md5(target_text), source_locale, target_locale, context_hash)
DO UPDATE SET
    unit_key = EXCLUDED.unit_key,
    source_text = EXCLUDED.source_text,
    source_match_text = EXCLUDED.source_match_text,
    placeholder_signature = EXCLUDED.placeholder_signature,
    placeholder_index_version = EXCLUDED.placeholder_index_version,
    target_text = EXCLUDED.target_text,
    status = EXCLUDED.status,
    previous_source = EXCLUDED.previous_source,
    next_source = EXCLUDED.next_source,
    project = EXCLUDED.project,
    domain = EXCLUDED.domain,
    plural_variant = EXCLUDED.plural_variant,
    plural_count = EXCLUDED.plural_count,
    plural_category = EXCLUDED.plural_category,
    usage_count = GREATEST(translation_units.usage_count, EXCLUDED.usage_count) + 1,
    updated_at = now(),
    extensions = (
        translation_units.extensions - ARRAY[
            '_vemra_meta', '_vemra_plural_present', '_vemra_plural_extensions',
            '_vemra_previous_context', '_vemra_next_context',
            '_vemra_tag_original_text_presence'
        ]
    ) || EXCLUDED.extensions
RETURNING
    id, source_locale, target_locale, source_hash, context_hash,
    md5(target_text) AS target_digest, target_text IS NULL AS untranslated
)
INSERT INTO tmp_vemra_unit_map (load_id, unit_id, source_locale)
SELECT staged.load_id, merged.id, merged.source_locale
FROM merged
JOIN tmp_vemra_units AS staged
  ON merged.id = staged.id
WHERE merged.untranslated
  AND staged.target_text IS NULL
UNION ALL
SELECT staged.load_id, merged.id, merged.source_locale
FROM merged
JOIN tmp_vemra_units AS staged
  ON merged.source_hash = md5(lower(staged.source_text))
 AND merged.target_digest = md5(staged.target_text)
 AND merged.context_hash = md5(
         lower(staged.source_text)
         || '|' || lower(staged.previous_source)
         || '|' || lower(staged.next_source)
     )
 AND merged.source_locale = staged.source_locale
 AND merged.target_locale = staged.target_locale
WHERE NOT merged.untranslated
ON CONFLICT (load_id) DO UPDATE SET
    unit_id = EXCLUDED.unit_id,
    source_locale = EXCLUDED.source_locale;
"""

UPDATE_EXISTING_UNTRANSLATED_QUERY = """
UPDATE translation_units AS target
SET
    status = staged.status,
    source_match_text = staged.source_match_text,
    placeholder_signature = staged.placeholder_signature,
    placeholder_index_version = staged.placeholder_index_version,
    previous_source = staged.previous_source,
    next_source = staged.next_source,
    project = staged.project,
    domain = staged.domain,
    plural_variant = staged.plural_variant,
    plural_count = staged.plural_count,
    plural_category = staged.plural_category,
    usage_count = GREATEST(target.usage_count, staged.usage_count) + 1,
    updated_at = now(),
    extensions = (
        target.extensions - ARRAY[
            '_vemra_meta', '_vemra_plural_present', '_vemra_plural_extensions',
            '_vemra_previous_context', '_vemra_next_context',
            '_vemra_tag_original_text_presence'
        ]
    ) || staged.extensions
FROM tmp_vemra_units AS staged
WHERE target.source_hash = md5(lower(staged.source_text))
  AND target.context_hash = md5(
      lower(staged.source_text)
      || '|' || lower(staged.previous_source)
      || '|' || lower(staged.next_source)
  )
  AND target.target_text IS NULL
  AND staged.target_text IS NULL
  AND target.unit_key = staged.unit_key
  AND target.source_locale = %s::text
  AND target.source_locale IS NOT DISTINCT FROM staged.source_locale
  AND target.target_locale IS NOT DISTINCT FROM staged.target_locale;
"""

MAP_EXISTING_UNTRANSLATED_QUERY = """
INSERT INTO tmp_vemra_unit_map (load_id, unit_id, source_locale)
SELECT staged.load_id, paired.id, paired.source_locale
FROM tmp_vemra_units AS staged
CROSS JOIN LATERAL (
    SELECT target.id, target.source_locale
    FROM translation_units AS target
    WHERE target.source_hash = md5(lower(staged.source_text))
      AND target.context_hash = md5(
          lower(staged.source_text)
          || '|' || lower(staged.previous_source)
          || '|' || lower(staged.next_source)
      )
      AND target.target_text IS NULL
      AND target.unit_key = staged.unit_key
      AND target.source_locale = %s::text
      AND target.source_locale IS NOT DISTINCT FROM staged.source_locale
      AND target.target_locale IS NOT DISTINCT FROM staged.target_locale
    ORDER BY target.updated_at DESC
    LIMIT 1
) AS paired
WHERE staged.target_text IS NULL
ON CONFLICT (load_id) DO UPDATE SET
    unit_id = EXCLUDED.unit_id,
    source_locale = EXCLUDED.source_locale;
"""

DELETE_MAPPED_STAGED_UNITS_QUERY = """
DELETE FROM tmp_vemra_units AS staged
USING tmp_vemra_unit_map AS map
WHERE staged.load_id = map.load_id;
"""

DELETE_MAPPED_TAGS_QUERY = """
DELETE FROM unit_tags AS stored
USING tmp_vemra_unit_map AS map
WHERE stored.unit_id = ANY (ARRAY(SELECT unit_id FROM tmp_vemra_unit_map))
  AND stored.unit_id = map.unit_id
  AND stored.source_locale = map.source_locale;
"""

DELETE_MAPPED_PARTS_QUERY = """
DELETE FROM segment_parts AS stored
USING tmp_vemra_unit_map AS map
WHERE stored.unit_id = ANY (ARRAY(SELECT unit_id FROM tmp_vemra_unit_map))
  AND stored.unit_id = map.unit_id
  AND stored.source_locale = map.source_locale;
"""

DELETE_MAPPED_COMMENTS_QUERY = """
DELETE FROM unit_comments AS stored
USING tmp_vemra_unit_map AS map
WHERE stored.unit_id = ANY (ARRAY(SELECT unit_id FROM tmp_vemra_unit_map))
  AND stored.unit_id = map.unit_id
  AND stored.source_locale = map.source_locale;
"""

INSERT_TAGS_QUERY = """
INSERT INTO unit_tags (
    unit_id, source_locale, tag_id, tag_type, position, tag_order, attribute_data,
    pair_id, original_name, original_text, attributes, is_source
)
SELECT
    map.unit_id, staged.source_locale, staged.tag_id, staged.tag_type, staged.position,
    staged.tag_order, staged.attribute_data, staged.pair_id, staged.original_name,
    staged.original_text, staged.attributes, staged.is_source
FROM tmp_vemra_tags AS staged
JOIN tmp_vemra_unit_map AS map ON map.load_id = staged.load_id
ON CONFLICT (unit_id, source_locale, tag_id, is_source) DO UPDATE SET
    tag_type = EXCLUDED.tag_type,
    position = EXCLUDED.position,
    tag_order = EXCLUDED.tag_order,
    attribute_data = EXCLUDED.attribute_data,
    pair_id = EXCLUDED.pair_id,
    original_name = EXCLUDED.original_name,
    original_text = EXCLUDED.original_text,
    attributes = EXCLUDED.attributes;
"""

INSERT_PARTS_QUERY = """
INSERT INTO segment_parts (unit_id, source_locale, is_source, position, part_type, value)
SELECT
    map.unit_id, staged.source_locale, staged.is_source, staged.position,
    staged.part_type, staged.value
FROM tmp_vemra_parts AS staged
JOIN tmp_vemra_unit_map AS map ON map.load_id = staged.load_id
ON CONFLICT (unit_id, source_locale, is_source, position) DO UPDATE SET
    part_type = EXCLUDED.part_type,
    value = EXCLUDED.value;
"""

INSERT_COMMENTS_QUERY = """
INSERT INTO unit_comments (
    unit_id, source_locale, context, timestamp, context_key, system, project,
    creator_id, extensions
)
SELECT
    map.unit_id, staged.source_locale, staged.context, staged.timestamp,
    staged.context_key, staged.system, staged.project, staged.creator_id,
    staged.extensions
FROM tmp_vemra_comments AS staged
JOIN tmp_vemra_unit_map AS map ON map.load_id = staged.load_id;
"""

COUNT_MAPPED_UNITS_QUERY = """
SELECT count(*)::int FROM tmp_vemra_unit_map;
"""

FETCH_UNIT_BY_KEY_QUERY = """
SELECT
    id::text AS id, unit_key, source_text, target_text, source_locale, target_locale,
    status, previous_source, next_source, usage_count, plural_variant, plural_count,
    plural_category, extensions, project, domain
FROM translation_units
WHERE unit_key = %s::text
  AND (%s::text = '' OR source_locale = %s::text)
  AND (%s::text = '' OR target_locale = %s::text)
ORDER BY updated_at DESC, translation_units.id DESC
LIMIT 1;
"""

FETCH_UNITS_QUERY = """
SELECT
    id::text AS id, unit_key, source_text, target_text, source_locale, target_locale,
    status, previous_source, next_source, usage_count, plural_variant, plural_count,
    plural_category, extensions, project, domain
FROM translation_units
WHERE source_locale = %s::text
  AND target_locale = %s::text
ORDER BY unit_key, updated_at, id::text;
"""

FETCH_UNITS_BY_SOURCE_QUERY = """
SELECT
    id::text AS id, unit_key, source_text, target_text, source_locale, target_locale,
    status, previous_source, next_source, usage_count, plural_variant, plural_count,
    plural_category, extensions, project, domain
FROM translation_units
WHERE source_locale = %s::text
ORDER BY
    unit_key, source_text, previous_source, next_source, target_locale,
    target_text NULLS FIRST, id::text;
"""

FETCH_UNITS_BY_SOURCE_TARGETS_QUERY = """
SELECT
    id::text AS id, unit_key, source_text, target_text, source_locale, target_locale,
    status, previous_source, next_source, usage_count, plural_variant, plural_count,
    plural_category, extensions, project, domain
FROM translation_units
WHERE source_locale = %s::text
  AND target_locale = ANY(%s::text[])
ORDER BY
    unit_key, source_text, previous_source, next_source, target_locale,
    target_text NULLS FIRST, id::text;
"""

FETCH_TAGS_FOR_UNITS_QUERY = """
SELECT
    unit_id::text AS unit_id, source_locale, tag_id, tag_type, position, tag_order,
    attribute_data, pair_id, original_name, original_text, attributes, is_source
FROM unit_tags
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id::text, is_source DESC, tag_order, tag_id;
"""

FETCH_PARTS_FOR_UNITS_QUERY = """
SELECT unit_id::text AS unit_id, source_locale, is_source, position, part_type, value
FROM segment_parts
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id::text, is_source DESC, position;
"""

FETCH_COMMENTS_FOR_UNITS_QUERY = """
SELECT
    unit_id::text AS unit_id, source_locale, context, timestamp, context_key, system,
    project, creator_id, extensions
FROM unit_comments
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id::text, unit_comments.id;
"""

FETCH_TAG_SIGNATURES_QUERY = """
SELECT unit_id::text AS unit_id, tag_type, pair_id
FROM unit_tags
WHERE unit_id = ANY(%s::uuid[])
  AND source_locale = %s::text
  AND is_source
ORDER BY unit_id::text, tag_order, tag_id;
"""
