-- The demo's table on a PostgreSQL server, for BrackenfoldShared and
-- `make run-shared`: the rows of sample.sql, a primary key on the key column
-- (on a server, rows are named by their primary key; a table without one
-- opens read-only), and the trigger through which every window hears at
-- once of what any other client changed.
--
--   psql -v ON_ERROR_STOP=1 -d <database> -f demo/postgres.sql
BEGIN;
CREATE TABLE "DBTreeviewTable" (
  "RefNo"    integer PRIMARY KEY,
  "Parent"   integer,
  "IsFolder" boolean,
  "Caption"  varchar(255),
  "Memo"     text
);
-- A new row's key is one above every key and parent key stored: with this
-- index the largest parent key is read at once, not over the whole table.
CREATE INDEX ON "DBTreeviewTable" ("Parent");

-- After each statement that changes the table, a notification on the
-- channel named after the table; a transaction's many notifications reach
-- the listeners at its commit. A table opened with a trigger of these
-- names follows others' changes within a moment; without one, it reads the
-- table again whenever its window becomes active.
--
-- The payload names the rows a statement touched: the keys before and after
-- it, as an array ('{12,40}'), so that listeners read those rows alone. A
-- statement over many rows, and TRUNCATE, whose trigger sees no rows, send
-- the empty payload: read the whole table. (A payload holds at most 8000
-- bytes.) The argument is the key column's name.
CREATE OR REPLACE FUNCTION brackenfold_notify_keys() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  touched text := CASE TG_OP
    WHEN 'INSERT' THEN 'SELECT %1$I AS k FROM n'
    WHEN 'DELETE' THEN 'SELECT %1$I AS k FROM o'
    ELSE 'SELECT %1$I AS k FROM o UNION SELECT %1$I FROM n' END;
  keys text;
  many boolean;
BEGIN
  EXECUTE format('SELECT array_agg(k)::text, count(*) > 500 FROM (SELECT DISTINCT k FROM (' || touched ||
                 ') AS r LIMIT 501) AS s', TG_ARGV[0]) INTO keys, many;
  IF keys IS NULL THEN
    RETURN NULL;  -- no row touched: no news
  END IF;
  IF many OR octet_length(keys) > 7900 THEN
    keys := '';
  END IF;
  PERFORM pg_notify(TG_TABLE_NAME, keys);
  RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION brackenfold_notify() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify(TG_TABLE_NAME, '');
  RETURN NULL;
END
$$;
-- One trigger per kind of statement: transition tables are given to a
-- trigger of one event only.
CREATE TRIGGER brackenfold_notify_insert AFTER INSERT ON "DBTreeviewTable"
  REFERENCING NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo');
CREATE TRIGGER brackenfold_notify_update AFTER UPDATE ON "DBTreeviewTable"
  REFERENCING OLD TABLE AS o NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo');
CREATE TRIGGER brackenfold_notify_delete AFTER DELETE ON "DBTreeviewTable"
  REFERENCING OLD TABLE AS o FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo');
CREATE TRIGGER brackenfold_notify AFTER TRUNCATE ON "DBTreeviewTable"
  FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify();

INSERT INTO "DBTreeviewTable" VALUES (1, 0, true, 'Garden', 'Everything that grows, or is meant to.');
INSERT INTO "DBTreeviewTable" VALUES (12, 11, false, 'Sowing calendar', 'February: broad beans under cover.
March: carrots, beetroot, early peas.
April: courgettes indoors; lettuce every fortnight.');
INSERT INTO "DBTreeviewTable" VALUES (2, 0, true, 'Kitchen', 'Recipes and the pantry list.');
INSERT INTO "DBTreeviewTable" VALUES (3, 0, true, 'Travel', 'Trips taken and trips planned.');
INSERT INTO "DBTreeviewTable" VALUES (4, 0, false, 'read me first', 'This notebook is a demo of a tree bound to a table.
Select a note to read it here; F2 renames; drag a note onto a folder to move it.');
INSERT INTO "DBTreeviewTable" VALUES (5, 0, false, 'Inbox', 'Things to sort later.');
INSERT INTO "DBTreeviewTable" VALUES (11, 1, true, 'Vegetable beds', 'Four beds, rotated each year.');
INSERT INTO "DBTreeviewTable" VALUES (13, 11, true, 'Bed rotation', 'Legumes, brassicas, roots, then potatoes.');
INSERT INTO "DBTreeviewTable" VALUES (14, 13, false, 'Year one', 'Bed A legumes, B brassicas, C roots, D potatoes.');
INSERT INTO "DBTreeviewTable" VALUES (15, 13, false, 'year two', 'Shift everything one bed to the right.');
INSERT INTO "DBTreeviewTable" VALUES (16, 1, false, 'Compost', 'Green and brown in equal parts; turn monthly.');
INSERT INTO "DBTreeviewTable" VALUES (17, 1, true, 'Orchard', 'Two apples, a plum and a quince.');
INSERT INTO "DBTreeviewTable" VALUES (18, 17, false, 'Pruning', 'Apples in winter, plums in summer.');
INSERT INTO "DBTreeviewTable" VALUES (19, 17, false, 'Coing (quince)', 'Pick when fully yellow and fragrant.');
INSERT INTO "DBTreeviewTable" VALUES (21, 2, true, 'Recipes', 'Tried and kept.');
INSERT INTO "DBTreeviewTable" VALUES (22, 21, true, 'Desserts', 'Sweet things.');
INSERT INTO "DBTreeviewTable" VALUES (23, 22, false, 'Crème brûlée', '500 ml cream, 5 yolks, 80 g sugar, a vanilla pod.
Bake at 150 °C in a water bath for 40 minutes.');
INSERT INTO "DBTreeviewTable" VALUES (24, 22, false, 'apple crumble', 'Quince in place of a third of the apples.');
INSERT INTO "DBTreeviewTable" VALUES (25, 22, false, 'Éclairs', 'Choux: 125 ml water, 50 g butter, 75 g flour, 2 eggs.');
INSERT INTO "DBTreeviewTable" VALUES (26, 21, true, 'Soups', 'Mostly winter ones.');
INSERT INTO "DBTreeviewTable" VALUES (27, 26, false, 'Leek and potato', 'Sweat the leeks slowly; no colour.');
INSERT INTO "DBTreeviewTable" VALUES (28, 26, false, 'Minestrone', 'Whatever the garden gives, and a rind of parmesan.');
INSERT INTO "DBTreeviewTable" VALUES (29, 21, false, 'Bread', '500 g flour, 350 g water, 10 g salt, 3 g yeast.');
INSERT INTO "DBTreeviewTable" VALUES (30, 2, false, 'Pantry list', 'Flour, rice, lentils, tinned tomatoes, olive oil.');
INSERT INTO "DBTreeviewTable" VALUES (31, 3, true, 'Île de Ré', 'Summer 2025.');
INSERT INTO "DBTreeviewTable" VALUES (32, 31, false, 'Ferry times', 'La Rochelle bridge: no ferry needed.');
INSERT INTO "DBTreeviewTable" VALUES (33, 31, false, 'bike hire', 'By the harbour in Saint-Martin.');
INSERT INTO "DBTreeviewTable" VALUES (34, 3, true, 'Lisbon', 'Spring 2026.');
INSERT INTO "DBTreeviewTable" VALUES (35, 34, true, 'Day trips', '');
INSERT INTO "DBTreeviewTable" VALUES (36, 35, false, 'Sintra', 'Early train; Pena palace first, before the crowds.');
INSERT INTO "DBTreeviewTable" VALUES (37, 35, false, 'Cascais', 'Along the coast by train.');
INSERT INTO "DBTreeviewTable" VALUES (38, 34, false, 'Pastéis de nata', 'Belém, and the small place near the Sé.');
INSERT INTO "DBTreeviewTable" VALUES (39, 3, false, 'Packing list', 'Adapters, the good umbrella, a paper map.');
INSERT INTO "DBTreeviewTable" VALUES (40, 3, true, 'Someday', 'No dates yet.');
INSERT INTO "DBTreeviewTable" VALUES (41, 40, false, 'Zürich', 'By night train.');
INSERT INTO "DBTreeviewTable" VALUES (42, 40, false, 'Åland', 'Islands between Sweden and Finland.');
INSERT INTO "DBTreeviewTable" VALUES (6, 0, true, 'archive', 'Old notes nobody reads.');
INSERT INTO "DBTreeviewTable" VALUES (7, 6, false, 'Old phone numbers', NULL);
INSERT INTO "DBTreeviewTable" VALUES (8, 5, false, 'call the plumber', 'Kitchen tap drips.');
INSERT INTO "DBTreeviewTable" VALUES (9, 5, false, 'Buy seeds', 'Dwarf beans, rocket, sweet peas.');
COMMIT;
