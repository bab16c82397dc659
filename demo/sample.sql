-- The demo's sample table: a notebook of folders and notes, nested up to
-- four levels. Rows are deliberately not in tree order (a child may come
-- before its parent), and labels mix case and accents, so that the tree's
-- ordering has something to show.
BEGIN;
CREATE TABLE "DBTreeviewTable" (
  "RefNo"    INTEGER,
  "Parent"   INTEGER,
  "IsFolder" BOOLEAN,
  "Caption"  VARCHAR(255),
  "Memo"     MEMO
);
INSERT INTO "DBTreeviewTable" VALUES (1,  0, 1, 'Garden', 'Everything that grows, or is meant to.');
INSERT INTO "DBTreeviewTable" VALUES (12, 11, 0, 'Sowing calendar', 'February: broad beans under cover.
March: carrots, beetroot, early peas.
April: courgettes indoors; lettuce every fortnight.');
INSERT INTO "DBTreeviewTable" VALUES (2,  0, 1, 'Kitchen', 'Recipes and the pantry list.');
INSERT INTO "DBTreeviewTable" VALUES (3,  0, 1, 'Travel', 'Trips taken and trips planned.');
INSERT INTO "DBTreeviewTable" VALUES (4,  0, 0, 'read me first', 'This notebook is a demo of a tree bound to a table.
Select a note to read it here; F2 renames; drag a note onto a folder to move it.
The menu key, Shift+F10 or a right click shows every command; Ctrl+Z undoes.');
INSERT INTO "DBTreeviewTable" VALUES (5,  0, 0, 'Inbox', 'Things to sort later.');
INSERT INTO "DBTreeviewTable" VALUES (11, 1, 1, 'Vegetable beds', 'Four beds, rotated each year.');
INSERT INTO "DBTreeviewTable" VALUES (13, 11, 1, 'Bed rotation', 'Legumes, brassicas, roots, then potatoes.');
INSERT INTO "DBTreeviewTable" VALUES (14, 13, 0, 'Year one', 'Bed A legumes, B brassicas, C roots, D potatoes.');
INSERT INTO "DBTreeviewTable" VALUES (15, 13, 0, 'year two', 'Shift everything one bed to the right.');
INSERT INTO "DBTreeviewTable" VALUES (16, 1, 0, 'Compost', 'Green and brown in equal parts; turn monthly.');
INSERT INTO "DBTreeviewTable" VALUES (17, 1, 1, 'Orchard', 'Two apples, a plum and a quince.');
INSERT INTO "DBTreeviewTable" VALUES (18, 17, 0, 'Pruning', 'Apples in winter, plums in summer.');
INSERT INTO "DBTreeviewTable" VALUES (19, 17, 0, 'Coing (quince)', 'Pick when fully yellow and fragrant.');
INSERT INTO "DBTreeviewTable" VALUES (21, 2, 1, 'Recipes', 'Tried and kept.');
INSERT INTO "DBTreeviewTable" VALUES (22, 21, 1, 'Desserts', 'Sweet things.');
INSERT INTO "DBTreeviewTable" VALUES (23, 22, 0, 'Crème brûlée', '500 ml cream, 5 yolks, 80 g sugar, a vanilla pod.
Bake at 150 °C in a water bath for 40 minutes.');
INSERT INTO "DBTreeviewTable" VALUES (24, 22, 0, 'apple crumble', 'Quince in place of a third of the apples.');
INSERT INTO "DBTreeviewTable" VALUES (25, 22, 0, 'Éclairs', 'Choux: 125 ml water, 50 g butter, 75 g flour, 2 eggs.');
INSERT INTO "DBTreeviewTable" VALUES (26, 21, 1, 'Soups', 'Mostly winter ones.');
INSERT INTO "DBTreeviewTable" VALUES (27, 26, 0, 'Leek and potato', 'Sweat the leeks slowly; no colour.');
INSERT INTO "DBTreeviewTable" VALUES (28, 26, 0, 'Minestrone', 'Whatever the garden gives, and a rind of parmesan.');
INSERT INTO "DBTreeviewTable" VALUES (29, 21, 0, 'Bread', '500 g flour, 350 g water, 10 g salt, 3 g yeast.');
INSERT INTO "DBTreeviewTable" VALUES (30, 2, 0, 'Pantry list', 'Flour, rice, lentils, tinned tomatoes, olive oil.');
INSERT INTO "DBTreeviewTable" VALUES (31, 3, 1, 'Île de Ré', 'Summer 2025.');
INSERT INTO "DBTreeviewTable" VALUES (32, 31, 0, 'Ferry times', 'La Rochelle bridge: no ferry needed.');
INSERT INTO "DBTreeviewTable" VALUES (33, 31, 0, 'bike hire', 'By the harbour in Saint-Martin.');
INSERT INTO "DBTreeviewTable" VALUES (34, 3, 1, 'Lisbon', 'Spring 2026.');
INSERT INTO "DBTreeviewTable" VALUES (35, 34, 1, 'Day trips', '');
INSERT INTO "DBTreeviewTable" VALUES (36, 35, 0, 'Sintra', 'Early train; Pena palace first, before the crowds.');
INSERT INTO "DBTreeviewTable" VALUES (37, 35, 0, 'Cascais', 'Along the coast by train.');
INSERT INTO "DBTreeviewTable" VALUES (38, 34, 0, 'Pastéis de nata', 'Belém, and the small place near the Sé.');
INSERT INTO "DBTreeviewTable" VALUES (39, 3, 0, 'Packing list', 'Adapters, the good umbrella, a paper map.');
INSERT INTO "DBTreeviewTable" VALUES (40, 3, 1, 'Someday', 'No dates yet.');
INSERT INTO "DBTreeviewTable" VALUES (41, 40, 0, 'Zürich', 'By night train.');
INSERT INTO "DBTreeviewTable" VALUES (42, 40, 0, 'Åland', 'Islands between Sweden and Finland.');
INSERT INTO "DBTreeviewTable" VALUES (6,  0, 1, 'archive', 'Old notes nobody reads.');
INSERT INTO "DBTreeviewTable" VALUES (7,  6, 0, 'Old phone numbers', NULL);
INSERT INTO "DBTreeviewTable" VALUES (8,  5, 0, 'call the plumber', 'Kitchen tap drips.');
INSERT INTO "DBTreeviewTable" VALUES (9,  5, 0, 'Buy seeds', 'Dwarf beans, rocket, sweet peas.');
COMMIT;
