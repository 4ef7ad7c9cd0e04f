-- The database of vesklar-server, as an ordered list of migrations. Each starts at its marker line;
-- an applied migration is never edited: changes come as new migrations at the end.

-- migration: 0001_accounts
CREATE TABLE users (
  id bigserial PRIMARY KEY,
  username text NOT NULL,
  email text NOT NULL,
  display_name text,
  password_hash text,
  is_system_admin boolean NOT NULL DEFAULT false,
  permissions text[] NOT NULL DEFAULT '{}',
  onboarding_pending boolean NOT NULL DEFAULT true,
  email_verified boolean NOT NULL DEFAULT false,
  suspended boolean NOT NULL DEFAULT false,
  lang text,
  -- Raised whenever the password changes or the account is secured again: older tokens stop working.
  token_version integer NOT NULL DEFAULT 0,
  -- On a local server: the cloud account this user mirrors, and until when it may sign in offline.
  cloud_user_id bigint UNIQUE,
  offline_until timestamptz,
  avatar bytea,
  avatar_type text,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX users_username_key ON users (lower(username));
CREATE UNIQUE INDEX users_email_key ON users (lower(email));

CREATE TABLE preferences (
  user_id bigint PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  -- Kept exactly as the client sent it: the client owns the record's shape.
  record text NOT NULL,
  updated_at timestamptz NOT NULL DEFAULT now()
);

-- One-use links sent by mail (password reset, email confirmation); only their hash is stored.
CREATE TABLE email_tokens (
  token_hash text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  purpose text NOT NULL CHECK (purpose IN ('reset', 'verify')),
  expires_at timestamptz NOT NULL,
  used_at timestamptz
);

-- Desktop sign-in through the browser: the browser approves a state, the desktop claims it with the
-- verifier whose SHA-256 is that state.
CREATE TABLE desktop_links (
  state text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  expires_at timestamptz NOT NULL
);

-- Failed attempts per key (account or address) in a sliding window, shared by every instance.
CREATE TABLE rate_limits (
  key text PRIMARY KEY,
  window_start timestamptz NOT NULL,
  attempts integer NOT NULL
);

CREATE TABLE server_secrets (
  name text PRIMARY KEY,
  value text NOT NULL
);

-- Every instance listening on this channel delivers the event to its stream clients.
CREATE FUNCTION vesklar_notify(target_user bigint, kind text, payload jsonb) RETURNS void
LANGUAGE sql AS $$
  SELECT pg_notify('vesklar_events',
                   json_build_object('userId', target_user, 'kind', kind, 'payload', payload)::text)
$$;

-- migration: 0002_onboarding
-- The answers of the welcome assistant, kept as the client sent them.
ALTER TABLE users ADD COLUMN onboarding_answers text;

-- migration: 0003_collections_games
-- Collections and the game records they hold. The move tree of a game, the position index, import
-- logs and collection tools come in the migrations after this one.
CREATE TABLE collections (
  id bigserial PRIMARY KEY,
  sync_id uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
  owner_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  name text NOT NULL,
  short_name text CHECK (char_length(short_name) <= 20),
  description text,
  -- Defined uses: reference, repertoire_white, repertoire_black, my_games, model, training,
  -- calculation, tactics, strategy, endgames, lesson.
  uses text[] NOT NULL DEFAULT '{}',
  is_starred boolean NOT NULL DEFAULT false,
  is_training_enabled boolean NOT NULL DEFAULT true,
  allow_external_duplicates boolean NOT NULL DEFAULT false,
  sort_by text,
  sort_dir text CHECK (sort_dir IN ('asc', 'desc')),
  model_collection_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  -- Set on a user's yearly History collection, which keeps earlier versions of games.
  history_year integer,
  image_path text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX collections_owner ON collections (owner_id);
CREATE UNIQUE INDEX collections_history_year ON collections (owner_id, history_year)
  WHERE history_year IS NOT NULL;

-- Who may read or change a collection besides its owner (the owner is always admin).
CREATE TABLE collection_access (
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  role text NOT NULL CHECK (role IN ('reader', 'editor', 'admin')),
  PRIMARY KEY (collection_id, user_id)
);
CREATE INDEX collection_access_user ON collection_access (user_id);

-- Each user's own view of a collection: active zone or Library, and uses that override the defined ones.
CREATE TABLE collection_user_state (
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  is_active boolean NOT NULL DEFAULT true,
  my_uses text[] NOT NULL DEFAULT '{}',
  PRIMARY KEY (collection_id, user_id)
);

CREATE TABLE games (
  id bigserial PRIMARY KEY,
  sync_id uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  white text NOT NULL DEFAULT '?',
  black text NOT NULL DEFAULT '?',
  white_elo integer,
  black_elo integer,
  white_fide_id text,
  black_fide_id text,
  event text,
  site text,
  round text,
  game_date text,             -- YYYY.MM.DD with ?? for unknown parts
  result text NOT NULL DEFAULT '*' CHECK (result IN ('1-0', '0-1', '1/2-1/2', '*', '')),
  eco text,
  opening text,
  variation text,
  annotator text,
  time_control text,
  game_type text CHECK (game_type IN ('classical', 'rapid', 'blitz', 'bullet', 'correspondence')),
  -- Tags of the PGN header that have no column of their own, in their order.
  extra_headers jsonb NOT NULL DEFAULT '[]',
  starting_fen text,          -- null for the standard start
  starting_comment text,
  move_count integer NOT NULL DEFAULT 0,
  variant_move_count integer NOT NULL DEFAULT 0,
  has_comments boolean NOT NULL DEFAULT false,
  -- Identity of the game's content (headers that matter and the moves), for duplicate detection.
  content_hash text,
  source_file text,
  imported_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now(),
  deleted_at timestamptz      -- in the recycle bin when set
);
CREATE INDEX games_collection ON games (collection_id, id);
CREATE INDEX games_content_hash ON games (collection_id, content_hash);

-- migration: 0004_game_trees
-- The move tree of each game as one compact record, move tags, the position index and import logs.

-- Node ids are handed out in blocks of 4096: a server takes the next block number and uses
-- block * 4096 .. block * 4096 + 4095, so ids stay unique across instances without a round trip
-- per node.
CREATE SEQUENCE node_id_blocks START 1;

-- The node list of a game in the binary form of server/games/tree_codec.cpp (one row per game keeps
-- imports fast; positions compress well with lz4).
CREATE TABLE game_trees (
  game_id bigint PRIMARY KEY REFERENCES games (id) ON DELETE CASCADE,
  format smallint NOT NULL DEFAULT 1,
  nodes bytea COMPRESSION lz4 NOT NULL
);

-- Each user's own move tags, and the nodes they are attached to.
CREATE TABLE move_tags (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  name text NOT NULL CHECK (char_length(name) BETWEEN 1 AND 60),
  color text NOT NULL DEFAULT '#3b82f6',
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (user_id, name)
);
CREATE TABLE node_tags (
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  node_id bigint NOT NULL,
  tag_id bigint NOT NULL REFERENCES move_tags (id) ON DELETE CASCADE,
  PRIMARY KEY (game_id, node_id, tag_id)
);
CREATE INDEX node_tags_tag ON node_tags (tag_id);

-- One row per move played from a position of a stored game, and one per line end: the position
-- before the move (Position::key(), placement + side + castling), the move, and the game's attributes
-- the explorer filters on, copied here so that a lookup never joins games. No foreign key: rows are
-- written by COPY at import and removed with their game by the triggers below.
CREATE TABLE position_index (
  position_key bigint NOT NULL,
  collection_id bigint NOT NULL,
  game_id bigint NOT NULL,
  next_move smallint,            -- from | to << 6 | promotion << 12 (1 n, 2 b, 3 r, 4 q); null at a line end
  is_main_line boolean NOT NULL, -- the move (or the line end) is on the game's main line
  result smallint NOT NULL,      -- 0 unknown, 1 white won, 2 black won, 3 draw
  year smallint,
  white_elo smallint,
  black_elo smallint,
  speed smallint                 -- 0 unknown, 1 bullet, 2 blitz, 3 rapid, 4 classical, 5 correspondence
);
CREATE INDEX position_index_key ON position_index (position_key, collection_id, game_id);
CREATE INDEX position_index_game ON position_index (game_id);

CREATE FUNCTION position_result_code(result text) RETURNS smallint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE result WHEN '1-0' THEN 1 WHEN '0-1' THEN 2 WHEN '1/2-1/2' THEN 3 ELSE 0 END::smallint $$;
CREATE FUNCTION position_speed_code(game_type text) RETURNS smallint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE game_type WHEN 'bullet' THEN 1 WHEN 'blitz' THEN 2 WHEN 'rapid' THEN 3
    WHEN 'classical' THEN 4 WHEN 'correspondence' THEN 5 ELSE 0 END::smallint $$;
CREATE FUNCTION position_year(game_date text) RETURNS smallint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN game_date ~ '^[0-9]{4}' THEN substr(game_date, 1, 4)::smallint END $$;
CREATE FUNCTION position_elo(elo integer) RETURNS smallint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN elo BETWEEN 0 AND 32767 THEN elo::smallint END $$;

-- Whoever changes a game's headers or moves it to another collection, the index follows.
CREATE FUNCTION position_index_follow_game() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    DELETE FROM position_index WHERE game_id = OLD.id;
    RETURN OLD;
  END IF;
  UPDATE position_index SET collection_id = NEW.collection_id, result = position_result_code(NEW.result),
         year = position_year(NEW.game_date), white_elo = position_elo(NEW.white_elo),
         black_elo = position_elo(NEW.black_elo), speed = position_speed_code(NEW.game_type)
   WHERE game_id = NEW.id;
  RETURN NEW;
END $$;
CREATE TRIGGER games_position_index_delete AFTER DELETE ON games
  FOR EACH ROW EXECUTE FUNCTION position_index_follow_game();
CREATE TRIGGER games_position_index_update AFTER UPDATE OF collection_id, result, game_date, white_elo,
  black_elo, game_type ON games
  FOR EACH ROW WHEN (OLD.collection_id IS DISTINCT FROM NEW.collection_id OR OLD.result IS DISTINCT FROM NEW.result
    OR OLD.game_date IS DISTINCT FROM NEW.game_date OR OLD.white_elo IS DISTINCT FROM NEW.white_elo
    OR OLD.black_elo IS DISTINCT FROM NEW.black_elo OR OLD.game_type IS DISTINCT FROM NEW.game_type)
  EXECUTE FUNCTION position_index_follow_game();

-- A PGN import into a collection: its progress while it runs, and its row in the import history.
CREATE TABLE import_logs (
  id bigserial PRIMARY KEY,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint REFERENCES users (id) ON DELETE SET NULL,
  file_name text NOT NULL,
  file_size bigint NOT NULL DEFAULT 0,
  file_hash text NOT NULL,       -- SHA-256 of the file's bytes: the same file imported twice
  status text NOT NULL DEFAULT 'running' CHECK (status IN ('running', 'ok', 'error')),
  total_games integer,
  imported integer NOT NULL DEFAULT 0,
  duplicates integer NOT NULL DEFAULT 0,
  errors integer NOT NULL DEFAULT 0,
  elapsed_ms bigint NOT NULL DEFAULT 0,
  log text NOT NULL DEFAULT '',
  error_message text,
  started_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX import_logs_collection ON import_logs (collection_id, file_hash);

-- migration: 0005_collection_tools
-- Game-list search: an accent-free lower-case join of the names a user searches by, kept beside each
-- game so that pg_trgm can answer substring matches from an index.
CREATE EXTENSION IF NOT EXISTS unaccent WITH SCHEMA public;
CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public;
-- unaccent() is only STABLE because its dictionary could be swapped; ours never is, and a generated
-- column needs an IMMUTABLE expression.
CREATE FUNCTION vesklar_fold(value text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$
  SELECT lower(public.unaccent('public.unaccent'::regdictionary, value)) $$;
ALTER TABLE games ADD COLUMN search_text text GENERATED ALWAYS AS (vesklar_fold(
  white || ' ' || black || ' ' || coalesce(event, '') || ' ' || coalesce(site, '') || ' ' ||
  coalesce(eco, '') || ' ' || coalesce(opening, ''))) STORED;
CREATE INDEX games_search ON games USING gin (search_text gin_trgm_ops);
-- The default order of a game list: date descending, newest id first among equal dates.
CREATE INDEX games_collection_date ON games (collection_id, game_date DESC NULLS LAST, id DESC);

-- Each user's own labels for collections.
CREATE TABLE collection_tags (
  id bigserial PRIMARY KEY,
  sync_id uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  name text NOT NULL CHECK (char_length(name) BETWEEN 1 AND 60),
  color text NOT NULL DEFAULT '#64748b',
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX collection_tags_name ON collection_tags (user_id, lower(name));
CREATE TABLE collection_tag_links (
  tag_id bigint NOT NULL REFERENCES collection_tags (id) ON DELETE CASCADE,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  PRIMARY KEY (tag_id, collection_id)
);
CREATE INDEX collection_tag_links_collection ON collection_tag_links (collection_id);

-- Earlier states of games. Each is a read-only copy kept in the yearly History collection of the
-- user whose change caused it; the copy outlives the game it came from.
CREATE TABLE game_versions (
  id bigserial PRIMARY KEY,
  game_id bigint REFERENCES games (id) ON DELETE SET NULL,
  copy_id bigint NOT NULL UNIQUE REFERENCES games (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('daily', 'before_delete', 'before_restore')),
  ply_count integer NOT NULL DEFAULT 0,
  state_at timestamptz NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX game_versions_game ON game_versions (game_id, created_at DESC);

-- The self-review checklist a user fills in for one of their games.
CREATE TABLE self_reviews (
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  answers jsonb NOT NULL DEFAULT '{}',
  completed_at timestamptz,
  updated_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (game_id, user_id)
);

-- migration: 0006_engines
-- UCI engines installed on this computer and linked to the local server. The server applies the
-- stored option values when a relay session starts; the limit is handed to the clients.
CREATE TABLE linked_engines (
  id bigserial PRIMARY KEY,
  name text NOT NULL,
  path text NOT NULL UNIQUE,
  args text[] NOT NULL DEFAULT '{}',
  options jsonb NOT NULL DEFAULT '[]',
  option_values jsonb NOT NULL DEFAULT '{}',
  search_limit jsonb,
  shared boolean NOT NULL DEFAULT false,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- migration: 0007_accounts_identities
-- Google and Apple accounts linked to a user: the provider's stable subject identifies the person,
-- whatever the address the provider reports later.
CREATE TABLE user_identities (
  provider text NOT NULL CHECK (provider IN ('google', 'apple')),
  subject text NOT NULL,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  email text,
  linked_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (provider, subject),
  UNIQUE (user_id, provider)
);

-- Nonces handed to the sign-in page; each is good for one identity token, for a short while.
CREATE TABLE oauth_nonces (
  nonce text PRIMARY KEY,
  expires_at timestamptz NOT NULL
);

-- migration: 0008_engine_provider
-- Cloud: the link code with which a computer of the account connects outwards to offer its engines
-- (one per account; shown again to its owner, so kept as it is), and who else may use those engines.
CREATE TABLE engine_provider_codes (
  user_id bigint PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  code text NOT NULL UNIQUE,
  created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE engine_shares (
  id bigserial PRIMARY KEY,
  owner_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (owner_id, user_id)
);
CREATE INDEX engine_shares_user ON engine_shares (user_id);

-- Local: the account server this computer offers its shared engines to, and the code it links with.
CREATE TABLE engine_provider_link (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  url text NOT NULL,
  code text NOT NULL
);

-- migration: 0009_live_games_count
-- A game list answers the exact number of live games it matches; for a whole collection this index
-- makes that an index-only count instead of a read of every game row.
CREATE INDEX games_live ON games (collection_id) WHERE deleted_at IS NULL;

-- migration: 0010_live_games_by_id
-- The live games of a collection in id order: a list filtered by a position counts its games by
-- merging this index with the position index's (position, collection, game) order, both read alone.
DROP INDEX games_live;
CREATE INDEX games_live ON games (collection_id, id) WHERE deleted_at IS NULL;
-- The recycle bin of a collection, which a count over the position index takes off its games.
CREATE INDEX games_deleted ON games (collection_id) WHERE deleted_at IS NOT NULL;

-- migration: 0011_trees_in_their_rows
-- A game's tree (a few kilobytes once compressed) stays in its own row instead of being cut into
-- chunks of the TOAST table with an index of their own: cheaper to write at import and to read for
-- every move list.
ALTER TABLE game_trees SET (toast_tuple_target = 8160);

-- migration: 0012_position_index_tables
-- Large imports keep their index rows in child tables of position_index (one per import, with the
-- same indexes; see server/games/tree_store.h). Each is listed
-- here with the range of game ids it was filled with, so that the rows of one game are looked for in
-- position_index itself and in the tables whose range covers the game, not in every child table.
CREATE TABLE position_index_tables (
  table_name text PRIMARY KEY,
  first_game bigint NOT NULL,
  last_game bigint NOT NULL
);

-- The tables that may hold rows of a game, position_index's own rows first.
CREATE FUNCTION position_index_tables_of(game bigint) RETURNS SETOF text LANGUAGE sql STABLE AS $$
  SELECT 'position_index'
  UNION ALL
  SELECT table_name FROM position_index_tables
   WHERE game BETWEEN first_game AND last_game AND to_regclass(table_name) IS NOT NULL $$;

-- Removes every index row of a game.
CREATE FUNCTION position_index_forget(game bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  FOR t IN SELECT position_index_tables_of(game) LOOP
    EXECUTE format('DELETE FROM ONLY %I WHERE game_id = $1', t) USING game;
  END LOOP;
END $$;

CREATE OR REPLACE FUNCTION position_index_follow_game() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  IF TG_OP = 'DELETE' THEN
    PERFORM position_index_forget(OLD.id);
    RETURN OLD;
  END IF;
  FOR t IN SELECT position_index_tables_of(NEW.id) LOOP
    EXECUTE format('UPDATE ONLY %I SET collection_id = $2, result = position_result_code($3), '
                   'year = position_year($4), white_elo = position_elo($5), black_elo = position_elo($6), '
                   'speed = position_speed_code($7) WHERE game_id = $1', t)
      USING NEW.id, NEW.collection_id, NEW.result, NEW.game_date, NEW.white_elo, NEW.black_elo, NEW.game_type;
  END LOOP;
  RETURN NEW;
END $$;

-- migration: 0013_import_illegal_moves
-- Games of an import that hold an illegal move: errors, or kept up to that move when the user chose so.
ALTER TABLE import_logs ADD COLUMN illegal_games integer NOT NULL DEFAULT 0;
ALTER TABLE import_logs ADD COLUMN keep_partial boolean NOT NULL DEFAULT false;
-- One-use tickets that open a notifications stream, so that no session token travels in an address.
CREATE TABLE stream_tickets (
  ticket_hash text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  expires_at timestamptz NOT NULL
);
-- Whoever may read a collection hears that it changed (its games added, edited, moved or removed, or
-- the collection itself), once per statement: imports write thousands of games in one.
CREATE FUNCTION collection_changed_notify(collection_ids bigint[]) RETURNS void LANGUAGE sql AS $$
  SELECT vesklar_notify(u.user_id, 'collection:changed', json_build_object('collectionId', u.collection_id::text)::jsonb)
  FROM (SELECT c.id AS collection_id, c.owner_id AS user_id FROM collections c WHERE c.id = ANY(collection_ids)
        UNION SELECT a.collection_id, a.user_id FROM collection_access a WHERE a.collection_id = ANY(collection_ids)) u
$$;
CREATE FUNCTION games_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE ids bigint[];
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT array_agg(DISTINCT collection_id) INTO ids FROM new_rows;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT array_agg(DISTINCT collection_id) INTO ids FROM old_rows;
  ELSE
    SELECT array_agg(DISTINCT collection_id) INTO ids
      FROM (SELECT collection_id FROM new_rows UNION SELECT collection_id FROM old_rows) c;
  END IF;
  IF ids IS NOT NULL THEN PERFORM collection_changed_notify(ids); END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER games_changed_insert AFTER INSERT ON games REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION games_changed();
CREATE TRIGGER games_changed_update AFTER UPDATE ON games REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION games_changed();
CREATE TRIGGER games_changed_delete AFTER DELETE ON games REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION games_changed();
CREATE FUNCTION collections_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM collection_changed_notify(array_agg(id)) FROM new_rows;
  RETURN NULL;
END $$;
CREATE TRIGGER collections_changed_update AFTER UPDATE ON collections REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION collections_changed();
CREATE FUNCTION collection_deleted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM collection_changed_notify(ARRAY[OLD.id]);
  RETURN OLD;
END $$;
CREATE TRIGGER collection_deleted BEFORE DELETE ON collections FOR EACH ROW EXECUTE FUNCTION collection_deleted();

-- migration: 0014_position_moves
-- The explorer's counts of a position stored for a collection, for the positions many of its games
-- reach (the start, the main openings): read from position_index alone, such a position is one row a
-- game. A (collection, position) has all its rows, exact, or none (then position_index answers).
CREATE TABLE position_moves_stored (
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  position_key bigint NOT NULL,
  white_to_move boolean NOT NULL,  -- whose rating ranks the strongest players of a move
  PRIMARY KEY (collection_id, position_key)
);

-- Per move played there (next_move -1: every game reaching the position), speed class (0 classical,
-- correspondence and unknown; 1 rapid, blitz and bullet) and line (main line, or variations only):
-- games counted once each, their results, years, and the best-rated games with their ratings
-- (the mover's; both players' summed for the featured ones), best first, game id breaking ties.
CREATE TABLE position_moves (
  collection_id bigint NOT NULL,
  position_key bigint NOT NULL,
  next_move smallint NOT NULL,
  speed_class smallint NOT NULL,
  variations_only boolean NOT NULL,
  games integer NOT NULL,
  white integer NOT NULL,
  draws integer NOT NULL,
  black integer NOT NULL,
  first_year smallint,
  last_year smallint,
  top_ids bigint[] NOT NULL,
  top_elos integer[] NOT NULL,
  featured_ids bigint[] NOT NULL,
  featured_elos integer[] NOT NULL,
  PRIMARY KEY (collection_id, position_key, next_move, speed_class, variations_only),
  FOREIGN KEY (collection_id, position_key) REFERENCES position_moves_stored ON DELETE CASCADE
);

-- The rows the games of `source` (all of them when game_ids is null) give to the stored positions of
-- `collections` (only `only_key` when given); without the recycle bin's games when live_only.
CREATE FUNCTION position_moves_counted(source regclass, collections bigint[], game_ids bigint[], only_key bigint,
                                       live_only boolean)
  RETURNS SETOF position_moves LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN QUERY EXECUTE format($q$
    WITH r AS (
      SELECT p.collection_id, p.position_key, p.game_id, p.next_move, p.is_main_line, p.result, p.year, p.speed,
             CASE WHEN s.white_to_move THEN p.white_elo ELSE p.black_elo END::integer AS mover_elo,
             p.white_elo::integer + p.black_elo AS pair_elo
        FROM %s p JOIN position_moves_stored s ON s.collection_id = p.collection_id AND s.position_key = p.position_key
       WHERE p.collection_id = ANY($1) AND ($2::bigint[] IS NULL OR p.game_id = ANY($2))
         AND ($3::bigint IS NULL OR p.position_key = $3)
         AND (NOT $4 OR p.game_id NOT IN (SELECT d.id FROM games d WHERE d.collection_id = ANY($1)
                                           AND d.deleted_at IS NOT NULL))),
    g AS (
      SELECT collection_id, position_key, game_id, next_move, NOT bool_or(is_main_line) AS variations_only,
             min(result) AS result, min(year) AS year, min(speed) AS speed, min(mover_elo) AS mover_elo,
             min(pair_elo) AS pair_elo
        FROM r WHERE next_move IS NOT NULL GROUP BY 1, 2, 3, 4
      UNION ALL
      SELECT collection_id, position_key, game_id, -1, NOT bool_or(is_main_line), min(result), min(year), min(speed),
             NULL, NULL
        FROM r GROUP BY 1, 2, 3)
    SELECT collection_id, position_key, next_move::smallint, (speed IN (1, 2, 3))::integer::smallint, variations_only,
           count(*)::integer, (count(*) FILTER (WHERE result = 1))::integer,
           (count(*) FILTER (WHERE result = 3))::integer, (count(*) FILTER (WHERE result = 2))::integer,
           min(year), max(year),
           coalesce((array_agg(game_id ORDER BY mover_elo DESC, game_id DESC) FILTER (WHERE mover_elo IS NOT NULL))[1:12], '{}'),
           coalesce((array_agg(mover_elo ORDER BY mover_elo DESC, game_id DESC) FILTER (WHERE mover_elo IS NOT NULL))[1:12], '{}'),
           coalesce((array_agg(game_id ORDER BY pair_elo DESC, game_id DESC) FILTER (WHERE pair_elo IS NOT NULL))[1:8], '{}'),
           coalesce((array_agg(pair_elo ORDER BY pair_elo DESC, game_id DESC) FILTER (WHERE pair_elo IS NOT NULL))[1:8], '{}')
      FROM g GROUP BY 1, 2, 3, 4, 5 $q$, source)
    USING collections, game_ids, only_key, live_only;
END $$;

-- The best `keep` of two ranked lists merged.
CREATE FUNCTION position_moves_top(ids bigint[], elos integer[], keep integer, OUT top_ids bigint[], OUT top_elos integer[])
  LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce((array_agg(i ORDER BY e DESC, i DESC))[1:keep], '{}'), coalesce((array_agg(e ORDER BY e DESC, i DESC))[1:keep], '{}')
    FROM unnest(ids, elos) AS u(i, e) $$;

-- Adds (sign 1) or takes away (sign -1) what games of `source` give to the stored positions of their
-- collections, inside the changing transaction: rows added after they are written, rows going before
-- they go. The callers leave out games in the recycle bin. Writers hold their collections' lock shared,
-- so the storing read (position_moves_store, exclusive) never misses a change in flight. Taking a game
-- away that holds a row's year bound or a place in its best-rated lists forgets the position instead
-- (it is counted again from position_index when next read often enough).
CREATE FUNCTION position_moves_apply(collections bigint[], game_ids bigint[], sign integer,
                                     source regclass DEFAULT 'position_index') RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_advisory_xact_lock_shared(7301, (c % 2147483647)::integer) FROM unnest(collections) c;
  IF NOT EXISTS (SELECT 1 FROM position_moves_stored WHERE collection_id = ANY(collections)) THEN RETURN; END IF;
  IF sign > 0 THEN
    INSERT INTO position_moves AS m SELECT * FROM position_moves_counted(source, collections, game_ids, NULL, false)
    ON CONFLICT (collection_id, position_key, next_move, speed_class, variations_only) DO UPDATE
      SET games = m.games + EXCLUDED.games, white = m.white + EXCLUDED.white, draws = m.draws + EXCLUDED.draws,
          black = m.black + EXCLUDED.black, first_year = least(m.first_year, EXCLUDED.first_year),
          last_year = greatest(m.last_year, EXCLUDED.last_year),
          (top_ids, top_elos) = (SELECT * FROM position_moves_top(m.top_ids || EXCLUDED.top_ids,
                                                                  m.top_elos || EXCLUDED.top_elos, 12)),
          (featured_ids, featured_elos) = (SELECT * FROM position_moves_top(m.featured_ids || EXCLUDED.featured_ids,
                                                                            m.featured_elos || EXCLUDED.featured_elos, 8));
    RETURN;
  END IF;
  DELETE FROM position_moves_stored s
   USING position_moves_counted(source, collections, game_ids, NULL, false) d
         JOIN position_moves m USING (collection_id, position_key, next_move, speed_class, variations_only)
   WHERE s.collection_id = d.collection_id AND s.position_key = d.position_key
     AND (d.first_year = m.first_year OR d.last_year = m.last_year OR m.top_ids && d.top_ids
          OR m.featured_ids && d.featured_ids);
  UPDATE position_moves m
     SET games = m.games - d.games, white = m.white - d.white, draws = m.draws - d.draws, black = m.black - d.black
    FROM position_moves_counted(source, collections, game_ids, NULL, false) d
   WHERE m.collection_id = d.collection_id AND m.position_key = d.position_key AND m.next_move = d.next_move
     AND m.speed_class = d.speed_class AND m.variations_only = d.variations_only;
END $$;

-- Counts a position of a collection from position_index and stores it, unless a writer of the
-- collection is in flight (false: try again at a later read) or it is stored already.
CREATE FUNCTION position_moves_store(collection bigint, key bigint, white_to_move boolean) RETURNS boolean
  LANGUAGE plpgsql AS $$
BEGIN
  IF NOT pg_try_advisory_xact_lock(7301, (collection % 2147483647)::integer) THEN RETURN false; END IF;
  INSERT INTO position_moves_stored VALUES (collection, key, white_to_move) ON CONFLICT DO NOTHING;
  IF NOT FOUND THEN RETURN false; END IF;
  INSERT INTO position_moves SELECT * FROM position_moves_counted('position_index', ARRAY[collection], NULL, key, true);
  RETURN true;
END $$;

-- Forgets every stored position of a collection (its index is rebuilt).
CREATE FUNCTION position_moves_forget(collection bigint) RETURNS void LANGUAGE sql AS $$
  DELETE FROM position_moves_stored WHERE collection_id = collection $$;

-- The games' triggers keep the stored counts too: headers, moves to another collection, the recycle
-- bin and deletions (a game in the bin counts nowhere).
CREATE OR REPLACE FUNCTION position_index_follow_game() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  t text;
BEGIN
  IF TG_OP = 'DELETE' THEN
    IF OLD.deleted_at IS NULL THEN
      PERFORM position_moves_apply(ARRAY[OLD.collection_id], ARRAY[OLD.id], -1);
    END IF;
    PERFORM position_index_forget(OLD.id);
    RETURN OLD;
  END IF;
  IF OLD.deleted_at IS NULL THEN
    PERFORM position_moves_apply(ARRAY[OLD.collection_id], ARRAY[OLD.id], -1);
  END IF;
  IF OLD.collection_id IS DISTINCT FROM NEW.collection_id OR OLD.result IS DISTINCT FROM NEW.result
     OR OLD.game_date IS DISTINCT FROM NEW.game_date OR OLD.white_elo IS DISTINCT FROM NEW.white_elo
     OR OLD.black_elo IS DISTINCT FROM NEW.black_elo OR OLD.game_type IS DISTINCT FROM NEW.game_type THEN
    FOR t IN SELECT position_index_tables_of(NEW.id) LOOP
      EXECUTE format('UPDATE ONLY %I SET collection_id = $2, result = position_result_code($3), '
                     'year = position_year($4), white_elo = position_elo($5), black_elo = position_elo($6), '
                     'speed = position_speed_code($7) WHERE game_id = $1', t)
        USING NEW.id, NEW.collection_id, NEW.result, NEW.game_date, NEW.white_elo, NEW.black_elo, NEW.game_type;
    END LOOP;
  END IF;
  IF NEW.deleted_at IS NULL THEN
    PERFORM position_moves_apply(ARRAY[NEW.collection_id], ARRAY[NEW.id], 1);
  END IF;
  RETURN NEW;
END $$;
DROP TRIGGER games_position_index_update ON games;
CREATE TRIGGER games_position_index_update AFTER UPDATE OF collection_id, result, game_date, white_elo,
  black_elo, game_type, deleted_at ON games
  FOR EACH ROW WHEN (OLD.collection_id IS DISTINCT FROM NEW.collection_id OR OLD.result IS DISTINCT FROM NEW.result
    OR OLD.game_date IS DISTINCT FROM NEW.game_date OR OLD.white_elo IS DISTINCT FROM NEW.white_elo
    OR OLD.black_elo IS DISTINCT FROM NEW.black_elo OR OLD.game_type IS DISTINCT FROM NEW.game_type
    OR (OLD.deleted_at IS NULL) IS DISTINCT FROM (NEW.deleted_at IS NULL))
  EXECUTE FUNCTION position_index_follow_game();

-- migration: 0015_training
-- Training: each user's record of every game they train (readers of a shared collection keep their
-- own), the attempts as sent, the day's counters, outside trainings ticked off and the goal log.
-- Days are the user's: the zone the client last sent, else the database's.
ALTER TABLE users ADD COLUMN time_zone text;

CREATE TABLE training_records (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  state text NOT NULL DEFAULT 'new' CHECK (state IN ('new', 'learning', 'mastered')),
  due_at timestamptz NOT NULL DEFAULT now(),
  attempts bigint NOT NULL DEFAULT 0,
  successes bigint NOT NULL DEFAULT 0,
  failures bigint NOT NULL DEFAULT 0,
  consecutive_successes bigint NOT NULL DEFAULT 0,
  total_correct_moves bigint NOT NULL DEFAULT 0,
  total_wrong_moves bigint NOT NULL DEFAULT 0,
  last_result text CHECK (last_result IN ('success', 'failure')),
  last_correct_moves integer,
  last_wrong_moves integer,
  last_attempt_at timestamptz,
  last_lines_trained integer,
  last_lines_total integer,
  excluded boolean NOT NULL DEFAULT false,
  session_state jsonb,
  learn_state jsonb,
  updated_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, game_id)
);
CREATE INDEX training_records_game ON training_records (game_id);

-- Failed leaves are kept with their line (UCI moves from the start), so that a review still finds
-- them on a server whose node ids differ, or after the leaf was extended.
CREATE TABLE training_attempts (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  at timestamptz NOT NULL DEFAULT now(),
  success boolean NOT NULL,
  correct_moves integer NOT NULL,
  wrong_moves integer NOT NULL,
  lines_trained integer,
  lines_total integer,
  line_based boolean NOT NULL DEFAULT false,
  failed_leaves jsonb NOT NULL DEFAULT '[]'
);
CREATE INDEX training_attempts_game ON training_attempts (user_id, game_id, at DESC);

-- Units trained per user, day (in their zone), category, and whether they came from repertoire tasks.
CREATE TABLE training_day_counts (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  day date NOT NULL,
  category text NOT NULL,
  from_task boolean NOT NULL DEFAULT false,
  count bigint NOT NULL DEFAULT 0,
  successes bigint NOT NULL DEFAULT 0,
  failures bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, day, category, from_task)
);

-- Own games analysed: each game counts once a day.
CREATE TABLE training_analysis_days (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  day date NOT NULL,
  PRIMARY KEY (user_id, game_id, day)
);

-- Outside trainings ticked off: a daily one for its day, a weekly one for the week starting that Monday.
CREATE TABLE training_external_ticks (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  external_id text NOT NULL,
  weekly boolean NOT NULL,
  period_start date NOT NULL,
  PRIMARY KEY (user_id, external_id, weekly, period_start)
);

CREATE TABLE training_goal_log (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  at timestamptz NOT NULL DEFAULT now(),
  before jsonb NOT NULL,
  after jsonb NOT NULL,
  changed_by bigint REFERENCES users (id) ON DELETE SET NULL,
  source text NOT NULL CHECK (source IN ('user', 'coach', 'admin'))
);
CREATE INDEX training_goal_log_user ON training_goal_log (user_id, at DESC, id DESC);

-- The training category of a collection from the uses in force for a user: its exercise theme, else
-- repertoire, else model games; null for none.
CREATE FUNCTION training_category(uses text[]) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN 'tactics' = ANY(uses) THEN 'tactics' WHEN 'calculation' = ANY(uses) THEN 'calculation'
    WHEN 'strategy' = ANY(uses) THEN 'strategy' WHEN 'endgames' = ANY(uses) THEN 'endgames'
    WHEN uses && ARRAY['repertoire_white', 'repertoire_black'] THEN 'repertoire'
    WHEN 'model' = ANY(uses) THEN 'models' END $$;

-- migration: 0016_collection_last_change
-- A collection's updated_at is its last change, its games' changes included: every statement that adds,
-- edits, moves or removes games touches the collections it reaches. A writer that already holds a
-- collection's row (another edit, not yet committed) is not waited for: it touches the row itself.
-- A long import in one transaction sets vesklar.defer_collection_touch and touches the row once, at its
-- end, so that renames and edits of that collection never wait for the import.
CREATE OR REPLACE FUNCTION touch_collections(collection_ids bigint[]) RETURNS void LANGUAGE sql AS $$
  UPDATE collections SET updated_at = now()
   WHERE id IN (SELECT id FROM collections WHERE id = ANY(collection_ids) AND updated_at < now()
                FOR NO KEY UPDATE SKIP LOCKED)
$$;
CREATE OR REPLACE FUNCTION games_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE ids bigint[];
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT array_agg(DISTINCT collection_id) INTO ids FROM new_rows;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT array_agg(DISTINCT collection_id) INTO ids FROM old_rows;
  ELSE
    SELECT array_agg(DISTINCT collection_id) INTO ids
      FROM (SELECT collection_id FROM new_rows UNION SELECT collection_id FROM old_rows) c;
  END IF;
  IF ids IS NOT NULL THEN
    IF coalesce(current_setting('vesklar.defer_collection_touch', true), '') <> 'on' THEN
      PERFORM touch_collections(ids);
    END IF;
    PERFORM collection_changed_notify(ids);
  END IF;
  RETURN NULL;
END $$;

-- migration: 0017_archive
-- The shared reference archive is a collection no user owns: `system_kind` stands where the owner
-- would, so nobody's listing (by owner or by access) holds it and nobody has a role on it. Everyone's
-- reference explorer reads it; system administrators fill it. It exists from the start, empty.
ALTER TABLE collections ALTER COLUMN owner_id DROP NOT NULL;
ALTER TABLE collections ADD COLUMN system_kind text UNIQUE CHECK (system_kind IN ('archive'));
ALTER TABLE collections ADD CONSTRAINT collections_owner_or_system CHECK ((owner_id IS NULL) = (system_kind IS NOT NULL));
INSERT INTO collections (name, short_name, uses, system_kind) VALUES ('Orvel Archive', 'Orvel', '{reference}', 'archive');

-- Stores the positions an import made frequent (those not stored yet) in the import's own transaction,
-- counted from position_index, unless another writer of the collection is in flight (0: they are
-- stored at a later read instead). Answers how many it stored.
CREATE FUNCTION position_moves_store_found(collection bigint, keys bigint[], white_to_move boolean[])
  RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
  k bigint;
  stored integer := 0;
BEGIN
  IF NOT pg_try_advisory_xact_lock(7301, (collection % 2147483647)::integer) THEN RETURN 0; END IF;
  FOR k IN INSERT INTO position_moves_stored SELECT collection, u.k, u.w FROM unnest(keys, white_to_move) AS u(k, w)
           ON CONFLICT DO NOTHING RETURNING position_key LOOP
    INSERT INTO position_moves SELECT * FROM position_moves_counted('position_index', ARRAY[collection], NULL, k, true);
    stored := stored + 1;
  END LOOP;
  RETURN stored;
END $$;

-- migration: 0018_admin
-- What administrators did to accounts: who (null: the command line, or an administrator since
-- deleted), what, to whom (the name is kept for a deleted account), the value before and after.
CREATE TABLE admin_actions (
  id bigserial PRIMARY KEY,
  admin_id bigint REFERENCES users (id) ON DELETE SET NULL,
  admin_name text,
  action text NOT NULL,
  target_id bigint REFERENCES users (id) ON DELETE SET NULL,
  target_name text NOT NULL,
  before text,
  after text,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX admin_actions_newest ON admin_actions (created_at DESC, id DESC);

-- A user's report of another user (optionally about one of their collections), for administrators.
CREATE TABLE user_reports (
  id bigserial PRIMARY KEY,
  reporter_id bigint REFERENCES users (id) ON DELETE SET NULL,
  subject_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  collection_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  reason text NOT NULL CHECK (reason IN ('spam', 'harassment', 'inappropriate', 'cheating', 'impersonation', 'other')),
  details text NOT NULL DEFAULT '',
  status text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'resolved', 'dismissed')),
  handled_by bigint REFERENCES users (id) ON DELETE SET NULL,
  handled_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX user_reports_by_reporter ON user_reports (reporter_id, created_at);
CREATE INDEX user_reports_open ON user_reports (status, created_at DESC);

-- Whom a user blocked: the blocked user cannot give the blocker access to anything.
CREATE TABLE user_blocks (
  blocker_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  blocked_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (blocker_id, blocked_id),
  CHECK (blocker_id <> blocked_id)
);

-- The administrators' user list, newest first, and the accounts active lately (set at most hourly).
CREATE INDEX users_newest ON users (created_at DESC, id DESC);
ALTER TABLE users ADD COLUMN last_active_at timestamptz;

-- migration: 0019_repertoire_tasks
-- Tasks that tie played games to the user's repertoire: an imported or searched game to review where it
-- meets the repertoire, a game where the user or the opponent left it, and trained lines that failed.
CREATE TABLE repertoire_tasks (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('review-import', 'review-failed', 'deviation-mine', 'deviation-theirs')),
  status text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'done', 'dismissed')),
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  repertoire_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  work_game_id bigint REFERENCES games (id) ON DELETE SET NULL,
  payload jsonb NOT NULL DEFAULT '{}',
  -- Deviations: the position's key and the move played; the same deviation in another game counts on
  -- the task it made (payload.count) instead of making another.
  deviation_key text,
  done_counted boolean NOT NULL DEFAULT false,  -- its training unit was counted (once, however often reopened)
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX repertoire_tasks_user ON repertoire_tasks (user_id, status, created_at DESC, id DESC);
CREATE INDEX repertoire_tasks_game ON repertoire_tasks (game_id);
CREATE INDEX repertoire_tasks_work_game ON repertoire_tasks (work_game_id) WHERE work_game_id IS NOT NULL;
CREATE INDEX repertoire_tasks_deviation ON repertoire_tasks (user_id, kind, deviation_key) WHERE deviation_key IS NOT NULL;
CREATE UNIQUE INDEX repertoire_tasks_failed_open ON repertoire_tasks (user_id, game_id)
  WHERE kind = 'review-failed' AND status = 'open';

-- A game gives a user each kind of task once ever: the row stays when its task is dismissed or deleted,
-- so that checking the game again brings nothing back.
CREATE TABLE repertoire_task_games (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  game_id bigint NOT NULL REFERENCES games (id) ON DELETE CASCADE,
  kind text NOT NULL,
  task_id bigint REFERENCES repertoire_tasks (id) ON DELETE SET NULL,
  PRIMARY KEY (user_id, game_id, kind)
);
CREATE INDEX repertoire_task_games_game ON repertoire_task_games (game_id);
CREATE INDEX repertoire_task_games_task ON repertoire_task_games (task_id) WHERE task_id IS NOT NULL;

-- The Library collection that holds the user's working copies of tasks' games.
ALTER TABLE users ADD COLUMN task_copies_collection_id bigint REFERENCES collections (id) ON DELETE SET NULL;

-- Writes a check's tasks (`plans`: game_id, kind, repertoire_id, payload, deviation_key) for a user in
-- one round trip; answers how many review tasks were made and how many deviation tasks made or counted on.
-- Reviews go in two statements for the whole batch (an import's batch may make a thousand): the game's
-- row claims the task's id first, so that a game that gave its task before makes none.
CREATE FUNCTION repertoire_tasks_add(owner bigint, plans jsonb, OUT created integer, OUT deviations_created integer,
                                     OUT deviations_bumped integer) LANGUAGE plpgsql AS $$
DECLARE
  p record;
  task bigint;
BEGIN
  deviations_created := 0;
  deviations_bumped := 0;
  WITH r AS (SELECT x.*, nextval(pg_get_serial_sequence('repertoire_tasks', 'id')) AS new_id
               FROM jsonb_to_recordset(plans) AS x(game_id bigint, kind text, repertoire_id bigint, payload jsonb,
                                                   deviation_key text)
              WHERE x.deviation_key IS NULL),
       claimed AS (INSERT INTO repertoire_task_games (user_id, game_id, kind, task_id)
                   SELECT owner, r.game_id, r.kind, r.new_id FROM r ON CONFLICT DO NOTHING RETURNING task_id)
  INSERT INTO repertoire_tasks (id, user_id, kind, game_id, repertoire_id, payload)
  SELECT r.new_id, owner, r.kind, r.game_id, r.repertoire_id, r.payload FROM r JOIN claimed ON claimed.task_id = r.new_id;
  GET DIAGNOSTICS created = ROW_COUNT;

  FOR p IN SELECT * FROM jsonb_to_recordset(plans)
             AS x(game_id bigint, kind text, repertoire_id bigint, payload jsonb, deviation_key text)
            WHERE x.deviation_key IS NOT NULL LOOP
    INSERT INTO repertoire_task_games (user_id, game_id, kind) VALUES (owner, p.game_id, p.kind) ON CONFLICT DO NOTHING;
    CONTINUE WHEN NOT FOUND;
    -- A deviation marked done was dealt with: coming up again, it is a new task.
    SELECT id INTO task FROM repertoire_tasks
     WHERE user_id = owner AND kind = p.kind AND deviation_key = p.deviation_key AND status <> 'done'
     ORDER BY id DESC LIMIT 1 FOR UPDATE;
    IF task IS NOT NULL THEN
      UPDATE repertoire_tasks
         SET payload = jsonb_set(payload, '{count}', to_jsonb(coalesce((payload->>'count')::integer, 1) + 1)),
             updated_at = now()
       WHERE id = task;
      deviations_bumped := deviations_bumped + 1;
    ELSE
      INSERT INTO repertoire_tasks (user_id, kind, game_id, repertoire_id, payload, deviation_key)
      VALUES (owner, p.kind, p.game_id, p.repertoire_id, p.payload, p.deviation_key) RETURNING id INTO task;
      deviations_created := deviations_created + 1;
    END IF;
    UPDATE repertoire_task_games SET task_id = task WHERE user_id = owner AND game_id = p.game_id AND kind = p.kind;
  END LOOP;
END $$;

-- Failed leaves of a training attempt (ids and their lines side by side) make the game's open review of
-- failed lines, or are added to it. The caller holds the user's training record of the game locked.
CREATE FUNCTION repertoire_tasks_failed(owner bigint, game bigint, leaf_ids jsonb, leaf_lines jsonb)
  RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  task bigint;
  ids jsonb;
  lines jsonb;
  i integer;
BEGIN
  SELECT id, coalesce(payload->'failedLeafIds', '[]'), coalesce(payload->'failedLines', '[]') INTO task, ids, lines
    FROM repertoire_tasks
   WHERE user_id = owner AND game_id = game AND kind = 'review-failed' AND status = 'open' FOR UPDATE;
  IF task IS NULL THEN
    INSERT INTO repertoire_tasks (user_id, kind, game_id, repertoire_id, payload)
    SELECT owner, 'review-failed', g.id,
           CASE WHEN (CASE WHEN cardinality(coalesce(s.my_uses, '{}')) > 0 THEN s.my_uses ELSE c.uses END)
                     && ARRAY['repertoire_white', 'repertoire_black'] THEN c.id END,
           jsonb_build_object('failedLeafIds', leaf_ids, 'failedLines', leaf_lines)
      FROM games g JOIN collections c ON c.id = g.collection_id
      LEFT JOIN collection_user_state s ON s.collection_id = c.id AND s.user_id = owner
     WHERE g.id = game;
    RETURN;
  END IF;
  FOR i IN 0 .. jsonb_array_length(leaf_ids) - 1 LOOP
    IF NOT ids @> jsonb_build_array(leaf_ids->i) THEN
      ids := ids || jsonb_build_array(leaf_ids->i);
      lines := lines || jsonb_build_array(leaf_lines->i);
    END IF;
  END LOOP;
  UPDATE repertoire_tasks SET payload = payload || jsonb_build_object('failedLeafIds', ids, 'failedLines', lines),
         updated_at = now()
   WHERE id = task;
END $$;

-- migration: 0020_lessons
-- Lessons: a recorded talk over the games of a `lesson` collection. The timeline says which game,
-- move and drawings the board shows from each moment of the audio on.
CREATE TABLE lessons (
  id bigserial PRIMARY KEY,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  slug text NOT NULL,
  title text NOT NULL,
  cover bytea,
  cover_type text,
  audio_type text,
  audio_bytes bigint NOT NULL DEFAULT 0,
  timeline jsonb NOT NULL DEFAULT '[]',
  created_by bigint REFERENCES users (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
-- Assignments and links name a lesson by its slug.
CREATE UNIQUE INDEX lessons_slug ON lessons (slug);
CREATE INDEX lessons_collection ON lessons (collection_id, created_at);

-- The audio in pieces of 1 MiB, so that a range is read without the whole file and every instance
-- serves it.
CREATE TABLE lesson_audio (
  lesson_id bigint NOT NULL REFERENCES lessons (id) ON DELETE CASCADE,
  piece integer NOT NULL,
  data bytea NOT NULL,
  PRIMARY KEY (lesson_id, piece)
);

-- Where each user is in a lesson (milliseconds into the audio) and whether they heard it to the end.
CREATE TABLE lesson_progress (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  lesson_id bigint NOT NULL REFERENCES lessons (id) ON DELETE CASCADE,
  position_ms bigint NOT NULL,
  completed boolean NOT NULL DEFAULT false,
  updated_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, lesson_id)
);

-- A link that shows one lesson to anyone who has it.
CREATE TABLE lesson_shares (
  token text PRIMARY KEY,
  lesson_id bigint NOT NULL UNIQUE REFERENCES lessons (id) ON DELETE CASCADE,
  created_by bigint REFERENCES users (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- migration: 0021_sync
-- Change tracking for synchronisation between a desktop's server and the cloud. A record's sync_rev
-- is the id of the transaction that last wrote it (pg_current_xact_id(): 64 bits, never reused, taken
-- in start order). A reader asks for the revs at or after its cursor and below its snapshot's xmin:
-- every transaction below xmin has ended, so a writer still committing is never passed by a cursor,
-- whatever order transactions commit in. Rows older than this migration keep rev 0.
ALTER TABLE collections ADD COLUMN sync_rev bigint NOT NULL DEFAULT 0;
ALTER TABLE collections ALTER COLUMN sync_rev SET DEFAULT pg_current_xact_id()::text::bigint;
ALTER TABLE games ADD COLUMN sync_rev bigint NOT NULL DEFAULT 0;
ALTER TABLE games ALTER COLUMN sync_rev SET DEFAULT pg_current_xact_id()::text::bigint;
CREATE INDEX games_sync_rev ON games (collection_id, sync_rev, id);

CREATE FUNCTION sync_rev_stamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.sync_rev := pg_current_xact_id()::text::bigint;
  RETURN NEW;
END $$;
-- Every change of a game row is a change of the game (headers, tree counters, recycle bin, collection).
CREATE TRIGGER games_sync_rev BEFORE UPDATE ON games FOR EACH ROW EXECUTE FUNCTION sync_rev_stamp();
-- A collection changes for the fields that travel, not when its games touch its updated_at.
CREATE TRIGGER collections_sync_rev BEFORE UPDATE ON collections FOR EACH ROW
  WHEN (OLD.name IS DISTINCT FROM NEW.name OR OLD.short_name IS DISTINCT FROM NEW.short_name
    OR OLD.description IS DISTINCT FROM NEW.description OR OLD.uses IS DISTINCT FROM NEW.uses
    OR OLD.is_training_enabled IS DISTINCT FROM NEW.is_training_enabled
    OR OLD.allow_external_duplicates IS DISTINCT FROM NEW.allow_external_duplicates
    OR OLD.sort_by IS DISTINCT FROM NEW.sort_by OR OLD.sort_dir IS DISTINCT FROM NEW.sort_dir
    OR OLD.model_collection_id IS DISTINCT FROM NEW.model_collection_id OR OLD.sync_id IS DISTINCT FROM NEW.sync_id)
  EXECUTE FUNCTION sync_rev_stamp();

-- What left a collection for good: a game deleted or moved to another collection, a collection
-- deleted (its games need no rows of their own then). Readers get them beside the changed records.
CREATE TABLE sync_tombstones (
  sync_id uuid NOT NULL,
  kind text NOT NULL CHECK (kind IN ('collection', 'game')),
  collection_sync_id uuid NOT NULL,  -- the collection it left; its own for a collection
  sync_rev bigint NOT NULL DEFAULT pg_current_xact_id()::text::bigint,
  PRIMARY KEY (collection_sync_id, sync_id)
);
CREATE INDEX sync_tombstones_rev ON sync_tombstones (collection_sync_id, sync_rev);

CREATE FUNCTION sync_game_left() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- A collection being deleted takes its games along: its own tombstone says it all.
  INSERT INTO sync_tombstones (sync_id, kind, collection_sync_id)
  SELECT OLD.sync_id, 'game', c.sync_id FROM collections c WHERE c.id = OLD.collection_id
  ON CONFLICT (collection_sync_id, sync_id) DO UPDATE SET sync_rev = EXCLUDED.sync_rev;
  RETURN NULL;
END $$;
CREATE TRIGGER games_sync_deleted AFTER DELETE ON games FOR EACH ROW EXECUTE FUNCTION sync_game_left();
CREATE TRIGGER games_sync_moved AFTER UPDATE OF collection_id ON games FOR EACH ROW
  WHEN (OLD.collection_id IS DISTINCT FROM NEW.collection_id) EXECUTE FUNCTION sync_game_left();

-- A game that comes (back) into a collection is no longer gone from it. Inserts are checked once per
-- statement (an import writes thousands of games in one).
CREATE FUNCTION sync_games_arrived() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sync_tombstones t USING new_rows n JOIN collections c ON c.id = n.collection_id
   WHERE t.collection_sync_id = c.sync_id AND t.sync_id = n.sync_id;
  RETURN NULL;
END $$;
CREATE TRIGGER games_sync_inserted AFTER INSERT ON games REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION sync_games_arrived();
CREATE FUNCTION sync_game_moved_in() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sync_tombstones t USING collections c
   WHERE c.id = NEW.collection_id AND t.collection_sync_id = c.sync_id AND t.sync_id = NEW.sync_id;
  RETURN NULL;
END $$;
CREATE TRIGGER games_sync_moved_in AFTER UPDATE OF collection_id ON games FOR EACH ROW
  WHEN (OLD.collection_id IS DISTINCT FROM NEW.collection_id) EXECUTE FUNCTION sync_game_moved_in();

CREATE FUNCTION sync_collection_deleted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM sync_tombstones WHERE collection_sync_id = OLD.sync_id;
  INSERT INTO sync_tombstones (sync_id, kind, collection_sync_id) VALUES (OLD.sync_id, 'collection', OLD.sync_id);
  RETURN OLD;
END $$;
CREATE TRIGGER collections_sync_deleted BEFORE DELETE ON collections FOR EACH ROW
  EXECUTE FUNCTION sync_collection_deleted();

-- The desktop's side: per record, the last version both servers agreed on (the cloud's rev, this
-- server's rev once it stored that version, and the record as it travelled, for three-way merges);
-- per collection, how far its pull has read.
CREATE TABLE sync_bases (
  sync_id uuid PRIMARY KEY,
  kind text NOT NULL CHECK (kind IN ('collection', 'game')),
  cloud_rev bigint NOT NULL,
  local_rev bigint NOT NULL,
  record jsonb,
  pull_cursor text  -- collections only
);

-- The desktop's batches on their way to the cloud, kept until their answer is stored: after a crash the
-- same batch (same id) is sent again, and the cloud answers it without applying it twice. `local_revs`
-- are the records' revs here when the batch was made.
CREATE TABLE sync_outbox (
  batch_id uuid PRIMARY KEY,
  collection_sync_id uuid NOT NULL,
  body jsonb NOT NULL,
  local_revs jsonb NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX sync_outbox_collection ON sync_outbox (collection_sync_id, created_at);

-- The cloud's side: the answer of each pushed batch, so that a batch sent again (its answer lost on
-- the way) is answered the same and applied once.
CREATE TABLE sync_push_batches (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  batch_id uuid NOT NULL,
  answer jsonb NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, batch_id)
);

-- The losing side of a merge is kept like any earlier version.
ALTER TABLE game_versions DROP CONSTRAINT game_versions_kind_check;
ALTER TABLE game_versions ADD CONSTRAINT game_versions_kind_check
  CHECK (kind IN ('daily', 'before_delete', 'before_restore', 'sync_conflict'));

-- migration: 0022_admin_indexes
-- The administrators' figures count suspended, administrator and lately active accounts from small
-- indexes instead of reading every account (the sign-ups use users_newest), and the user search finds
-- a fragment of a name, user name or address through trigram indexes of the lower-cased columns.
CREATE INDEX users_suspended ON users (id) WHERE suspended;
CREATE INDEX users_admins ON users (id) WHERE is_system_admin;
CREATE INDEX users_active ON users (last_active_at) WHERE last_active_at IS NOT NULL;
CREATE INDEX users_username_trgm ON users USING gin (lower(username) gin_trgm_ops);
CREATE INDEX users_email_trgm ON users USING gin (lower(email) gin_trgm_ops);
CREATE INDEX users_name_trgm ON users USING gin (lower(coalesce(display_name, '')) gin_trgm_ops);

-- migration: 0023_coaching
-- Coaches and their students, the work coaches hand out, and training groups with their chat and shared
-- collections. Shares made through a relation or a group give access only while the relation or the
-- membership lasts, so they live beside collection_access, never in it.
CREATE TABLE coaching_relations (
  id bigserial PRIMARY KEY,
  coach_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  student_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  status text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted')),
  created_at timestamptz NOT NULL DEFAULT now(),
  accepted_at timestamptz,
  CHECK (coach_id <> student_id),
  UNIQUE (coach_id, student_id)
);
CREATE INDEX coaching_relations_student ON coaching_relations (student_id);

-- A collection one party of a relation gives the other (user_id) a role on.
CREATE TABLE coaching_shares (
  relation_id bigint NOT NULL REFERENCES coaching_relations (id) ON DELETE CASCADE,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  shared_by bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  role text NOT NULL CHECK (role IN ('reader', 'editor', 'admin')),
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (relation_id, collection_id)
);
CREATE INDEX coaching_shares_user ON coaching_shares (user_id, collection_id);

-- The goals a coach's new students start with (when they have none of their own).
CREATE TABLE coaching_student_defaults (
  coach_id bigint PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  goals jsonb NOT NULL,
  updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE training_groups (
  id bigserial PRIMARY KEY,
  owner_id bigint REFERENCES users (id) ON DELETE SET NULL,
  name text NOT NULL,
  description text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Members and invitations: nobody is a member until they accept.
CREATE TABLE group_members (
  group_id bigint NOT NULL REFERENCES training_groups (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  role text NOT NULL CHECK (role IN ('admin', 'editor', 'reader')),
  status text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted')),
  muted boolean NOT NULL DEFAULT false,
  invited_by bigint REFERENCES users (id) ON DELETE SET NULL,
  last_read_message bigint NOT NULL DEFAULT 0,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (group_id, user_id)
);
CREATE INDEX group_members_user ON group_members (user_id);

CREATE TABLE group_collections (
  group_id bigint NOT NULL REFERENCES training_groups (id) ON DELETE CASCADE,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  shared_by bigint REFERENCES users (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (group_id, collection_id)
);
CREATE INDEX group_collections_collection ON group_collections (collection_id);

CREATE TABLE group_messages (
  id bigserial PRIMARY KEY,
  group_id bigint NOT NULL REFERENCES training_groups (id) ON DELETE CASCADE,
  user_id bigint REFERENCES users (id) ON DELETE SET NULL,
  body text NOT NULL DEFAULT '',
  payload jsonb,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX group_messages_group ON group_messages (group_id, id DESC);

-- Work for one student. Work sent to a group is one row per member sharing a group_work id.
CREATE TABLE assignments (
  id bigserial PRIMARY KEY,
  coach_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  student_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  group_id bigint REFERENCES training_groups (id) ON DELETE SET NULL,
  group_work bigint,
  kind text NOT NULL CHECK (kind IN ('lesson', 'repertoire', 'collection', 'game', 'position', 'free')),
  title text NOT NULL,
  notes text,
  due_date date,
  status text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'done', 'cancelled')),
  collection_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  game_id bigint REFERENCES games (id) ON DELETE SET NULL,
  fen text,
  lesson_slug text,
  completed_at timestamptz,
  student_note text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX assignments_student ON assignments (student_id, status);
CREATE INDEX assignments_coach ON assignments (coach_id, status);
CREATE INDEX assignments_group_work ON assignments (group_work) WHERE group_work IS NOT NULL;

-- Everyone's highest role on a collection besides its owner: given directly, through an accepted
-- coaching relation, or (as reader) through a group while an accepted member of it.
CREATE VIEW collection_roles AS
  SELECT collection_id, user_id, (ARRAY['reader', 'editor', 'admin'])[max(rank)] AS role
    FROM (SELECT a.collection_id, a.user_id, array_position(ARRAY['reader', 'editor', 'admin'], a.role) AS rank
            FROM collection_access a
          UNION ALL
          SELECT s.collection_id, s.user_id, array_position(ARRAY['reader', 'editor', 'admin'], s.role)
            FROM coaching_shares s JOIN coaching_relations r ON r.id = s.relation_id AND r.status = 'accepted'
          UNION ALL
          SELECT gc.collection_id, m.user_id, 1
            FROM group_collections gc
            JOIN group_members m ON m.group_id = gc.group_id AND m.status = 'accepted') roles
   GROUP BY collection_id, user_id;

-- Whoever may read a changed collection hears of it, whichever way they got their role.
CREATE OR REPLACE FUNCTION collection_changed_notify(collection_ids bigint[]) RETURNS void LANGUAGE sql AS $$
  SELECT vesklar_notify(u.user_id, 'collection:changed', json_build_object('collectionId', u.collection_id::text)::jsonb)
  FROM (SELECT c.id AS collection_id, c.owner_id AS user_id FROM collections c WHERE c.id = ANY(collection_ids)
        UNION SELECT a.collection_id, a.user_id FROM collection_roles a WHERE a.collection_id = ANY(collection_ids)) u
$$;

-- migration: 0024_live
-- Players known by FIDE id: the rating list (read on an administrator's rebuild) and the players of
-- followed broadcasts. `folded` is the name's lower-case words without accents, each after a space,
-- so that a word typed matches the start of any word of the name.
CREATE TABLE fide_players (
  fide_id bigint PRIMARY KEY CHECK (fide_id > 0),
  name text NOT NULL,
  folded text NOT NULL,
  federation text,
  title text,
  sex text,
  birth_year integer,
  rating integer,
  rapid_rating integer,
  blitz_rating integer,
  in_list boolean NOT NULL DEFAULT false,  -- false: seen only in a broadcast
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX fide_players_folded ON fide_players USING gin (folded gin_trgm_ops);
CREATE INDEX fide_players_rating ON fide_players (rating DESC NULLS LAST, fide_id);

-- Each read of the rating list, and the ratings it gave: a player's history.
CREATE TABLE fide_rebuilds (
  id bigserial PRIMARY KEY,
  started_at timestamptz NOT NULL DEFAULT now(),
  finished_at timestamptz,
  status text NOT NULL DEFAULT 'running' CHECK (status IN ('running', 'done', 'failed')),
  players integer NOT NULL DEFAULT 0,
  error text
);
CREATE TABLE fide_ratings (
  fide_id bigint NOT NULL,
  rebuild_id bigint NOT NULL REFERENCES fide_rebuilds (id) ON DELETE CASCADE,
  rating integer,
  rapid_rating integer,
  blitz_rating integer,
  PRIMARY KEY (fide_id, rebuild_id)
);

-- Broadcast rounds added by administrators (rounds given on the command line are not stored).
CREATE TABLE broadcast_feeds (
  round_id text PRIMARY KEY,
  url text NOT NULL,
  added_by bigint REFERENCES users (id) ON DELETE SET NULL,
  added_at timestamptz NOT NULL DEFAULT now()
);

-- What a round's readers must not forget across restarts: each game's place, when its last move was
-- first seen, and whether it left the round.
CREATE TABLE broadcast_games (
  round_id text NOT NULL,
  game_index integer NOT NULL CHECK (game_index >= 0),
  identity text NOT NULL,
  ply integer NOT NULL DEFAULT 0,
  last_move_at bigint,  -- ms since the epoch
  gone boolean NOT NULL DEFAULT false,
  -- Also added by 0036_live_instances (for databases made before it); here for a database that
  -- recorded that one before this.
  pgn text,
  version bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (round_id, game_index)
);

-- migration: 0025_repertoire_tasks_speed
-- A search writes up to 5,000 tasks at once: the deviations now go in a few set-based statements grouped
-- by deviation (a statement or four per task before). Same outcome as one by one in the plans' order:
-- a game gives each kind once; a deviation's first claiming game makes its task unless an open or
-- dismissed one exists, and every other claiming game counts on that task.
CREATE OR REPLACE FUNCTION repertoire_tasks_add(owner bigint, plans jsonb, OUT created integer,
                                                OUT deviations_created integer, OUT deviations_bumped integer)
  LANGUAGE plpgsql AS $$
DECLARE
  claimed_games bigint[];
  claimed_kinds text[];
BEGIN
  WITH r AS (SELECT x.*, nextval(pg_get_serial_sequence('repertoire_tasks', 'id')) AS new_id
               FROM jsonb_to_recordset(plans) AS x(game_id bigint, kind text, repertoire_id bigint, payload jsonb,
                                                   deviation_key text)
              WHERE x.deviation_key IS NULL),
       claimed AS (INSERT INTO repertoire_task_games (user_id, game_id, kind, task_id)
                   SELECT owner, r.game_id, r.kind, r.new_id FROM r ON CONFLICT DO NOTHING RETURNING task_id)
  INSERT INTO repertoire_tasks (id, user_id, kind, game_id, repertoire_id, payload)
  SELECT r.new_id, owner, r.kind, r.game_id, r.repertoire_id, r.payload FROM r JOIN claimed ON claimed.task_id = r.new_id;
  GET DIAGNOSTICS created = ROW_COUNT;

  -- The games' rows first (their task comes below): a game that gave this kind before takes no part.
  WITH claimed AS (INSERT INTO repertoire_task_games (user_id, game_id, kind)
                   SELECT owner, x.game_id, x.kind
                     FROM jsonb_to_recordset(plans) AS x(game_id bigint, kind text, deviation_key text)
                    WHERE x.deviation_key IS NOT NULL
                   ON CONFLICT DO NOTHING RETURNING game_id, kind)
  SELECT coalesce(array_agg(game_id), '{}'), coalesce(array_agg(kind), '{}') INTO claimed_games, claimed_kinds FROM claimed;

  WITH d AS (SELECT DISTINCT ON (x.game_id, x.kind) x.*
               FROM ROWS FROM (jsonb_to_recordset(plans) AS (game_id bigint, kind text, repertoire_id bigint,
                                                             payload jsonb, deviation_key text))
                    WITH ORDINALITY AS x(game_id, kind, repertoire_id, payload, deviation_key, n)
               JOIN unnest(claimed_games, claimed_kinds) AS c(game_id, kind)
                 ON c.game_id = x.game_id AND c.kind = x.kind
              WHERE x.deviation_key IS NOT NULL
              ORDER BY x.game_id, x.kind, x.n),
       grouped AS (SELECT kind, deviation_key, count(*)::integer AS games, min(n) AS first_n
                     FROM d GROUP BY kind, deviation_key),
       -- A deviation marked done was dealt with: coming up again, it is a new task.
       standing AS (SELECT DISTINCT ON (t.kind, t.deviation_key) t.kind, t.deviation_key, t.id
                      FROM repertoire_tasks t JOIN grouped g ON g.kind = t.kind AND g.deviation_key = t.deviation_key
                     WHERE t.user_id = owner AND t.status <> 'done'
                     ORDER BY t.kind, t.deviation_key, t.id DESC),
       target AS (SELECT g.*, s.id AS old_id,
                         CASE WHEN s.id IS NULL THEN nextval(pg_get_serial_sequence('repertoire_tasks', 'id')) END AS new_id
                    FROM grouped g LEFT JOIN standing s ON s.kind = g.kind AND s.deviation_key = g.deviation_key),
       bumped AS (UPDATE repertoire_tasks t
                     SET payload = jsonb_set(t.payload, '{count}',
                                             to_jsonb(coalesce((t.payload->>'count')::integer, 1) + x.games)),
                         updated_at = now()
                    FROM target x WHERE t.id = x.old_id RETURNING t.id),
       made AS (INSERT INTO repertoire_tasks (id, user_id, kind, game_id, repertoire_id, payload, deviation_key)
                SELECT x.new_id, owner, d.kind, d.game_id, d.repertoire_id,
                       CASE WHEN x.games = 1 THEN d.payload
                            ELSE jsonb_set(d.payload, '{count}',
                                           to_jsonb(coalesce((d.payload->>'count')::integer, 1) + x.games - 1)) END,
                       d.deviation_key
                  FROM target x JOIN d ON d.n = x.first_n WHERE x.new_id IS NOT NULL RETURNING id),
       linked AS (UPDATE repertoire_task_games tg SET task_id = coalesce(x.old_id, x.new_id)
                    FROM d JOIN target x ON x.kind = d.kind AND x.deviation_key = d.deviation_key
                   WHERE tg.user_id = owner AND tg.game_id = d.game_id AND tg.kind = d.kind RETURNING 1)
  SELECT (SELECT count(*) FROM made), (SELECT count(*) FROM d) - (SELECT count(*) FROM made)
    INTO deviations_created, deviations_bumped;
END $$;

-- migration: 0026_offline_edits
-- A write sent again (a replay cut after the send, an answer lost on the way) carries the edit id of its
-- first send: the answer of the first is kept under it and given again, nothing is applied twice. The row
-- is written in the edit's own transaction, so an edit refused or rolled back leaves none. Kept 90 days.
CREATE TABLE client_edits (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  edit_id text NOT NULL,
  status integer,
  content_type text,
  body text,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, edit_id)
);
CREATE INDEX client_edits_age ON client_edits (user_id, created_at);

-- migration: 0027_classes
-- Live classes: the coach's board as the class sees it, the seats of the people in it (credentials kept
-- hashed), raised hands, chat, questions with their answers, and every line shown, for the save at the
-- end. Instances tell each other of a change with NOTIFY vesklar_class {code, version, what}; each
-- reads the row once and writes one frame to all its streams of that class.
CREATE TABLE live_classes (
  code text PRIMARY KEY CHECK (code ~ '^[A-Z0-9]{8}$'),
  coach_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  state jsonb NOT NULL,
  version bigint NOT NULL DEFAULT 1,
  driver_seat bigint,
  show_notation boolean NOT NULL DEFAULT true,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX live_classes_coach ON live_classes (coach_id);

CREATE TABLE class_seats (
  id bigserial PRIMARY KEY,
  code text NOT NULL REFERENCES live_classes (code) ON DELETE CASCADE,
  user_id bigint REFERENCES users (id) ON DELETE CASCADE,
  name text NOT NULL,
  hand_at timestamptz,
  removed boolean NOT NULL DEFAULT false,
  created_at timestamptz NOT NULL DEFAULT now()
);
-- A signed-in student has one seat a class, whatever the number of tabs or devices.
CREATE UNIQUE INDEX class_seats_account ON class_seats (code, user_id) WHERE user_id IS NOT NULL;

-- Each device holding a seat has its own credential; only its hash is kept.
CREATE TABLE class_seat_tokens (
  token_hash text PRIMARY KEY,
  seat_id bigint NOT NULL REFERENCES class_seats (id) ON DELETE CASCADE
);
CREATE INDEX class_seat_tokens_seat ON class_seat_tokens (seat_id);

-- Open streams per instance: seat_id 0 counts guests, -1 the coach. Rows of an instance that stopped
-- without cleaning up go stale (seen_at) and stop counting.
CREATE TABLE class_watchers (
  code text NOT NULL REFERENCES live_classes (code) ON DELETE CASCADE,
  instance text NOT NULL,
  seat_id bigint NOT NULL,
  streams integer NOT NULL CHECK (streams > 0),
  seen_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (code, instance, seat_id)
);

CREATE TABLE class_messages (
  id bigserial PRIMARY KEY,
  code text NOT NULL REFERENCES live_classes (code) ON DELETE CASCADE,
  seat_id bigint REFERENCES class_seats (id) ON DELETE SET NULL,
  author text NOT NULL,
  from_coach boolean NOT NULL DEFAULT false,
  body text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX class_messages_code ON class_messages (code, id);

CREATE TABLE class_quizzes (
  id bigserial PRIMARY KEY,
  code text NOT NULL REFERENCES live_classes (code) ON DELETE CASCADE,
  fen text NOT NULL,
  prompt text NOT NULL DEFAULT '',
  status text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'revealed', 'closed')),
  solution jsonb,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX class_quizzes_code ON class_quizzes (code, id);

CREATE TABLE class_answers (
  quiz_id bigint NOT NULL REFERENCES class_quizzes (id) ON DELETE CASCADE,
  seat_id bigint NOT NULL REFERENCES class_seats (id) ON DELETE CASCADE,
  uci text NOT NULL,
  san text NOT NULL,
  comment text NOT NULL DEFAULT '',
  answered_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (quiz_id, seat_id)
);

-- Every distinct line shown, in the order first seen, grouped by its start (a start position or a game
-- loaded from a collection): one saved game per group.
CREATE TABLE class_lines (
  id bigserial PRIMARY KEY,
  code text NOT NULL REFERENCES live_classes (code) ON DELETE CASCADE,
  start_fen text,
  game_id bigint,
  moves text NOT NULL,
  UNIQUE NULLS NOT DISTINCT (code, start_fen, game_id, moves)
);

-- migration: 0028_coaching_more
-- A coach's invitation anyone holding its code (or link) may take up until it expires; one per coach,
-- a new one replaces the old.
CREATE TABLE coaching_invite_codes (
  coach_id bigint PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  code text NOT NULL UNIQUE,
  created_at timestamptz NOT NULL DEFAULT now(),
  expires_at timestamptz NOT NULL
);

-- Notices a coach writes for one student or for all of them; each reader marks them seen.
CREATE TABLE coaching_notices (
  id bigserial PRIMARY KEY,
  coach_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  student_id bigint REFERENCES users (id) ON DELETE CASCADE,
  title text NOT NULL,
  body text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX coaching_notices_coach ON coaching_notices (coach_id, id DESC);
CREATE INDEX coaching_notices_student ON coaching_notices (student_id) WHERE student_id IS NOT NULL;

CREATE TABLE coaching_notice_seen (
  notice_id bigint NOT NULL REFERENCES coaching_notices (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  seen_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (notice_id, user_id)
);

-- An engine share names a user or a group; a group's accepted members use the engines while they stay.
ALTER TABLE engine_shares ALTER COLUMN user_id DROP NOT NULL,
  ADD COLUMN group_id bigint REFERENCES training_groups (id) ON DELETE CASCADE,
  ADD CONSTRAINT engine_shares_one_target CHECK ((user_id IS NULL) <> (group_id IS NULL)),
  ADD CONSTRAINT engine_shares_owner_group UNIQUE (owner_id, group_id);

-- migration: 0029_game_shares
-- A link that shows one game to anyone who has it: the game, the position it was shared at and the
-- picture of it. One link a game; it goes with the game.
CREATE TABLE game_shares (
  game_id bigint PRIMARY KEY REFERENCES games (id) ON DELETE CASCADE,
  token text NOT NULL UNIQUE,
  fen text,
  image bytea,
  created_by bigint REFERENCES users (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);

-- migration: 0030_repertoire_tasks_hashed
-- The planner guesses a plan list at 100 rows whatever its length, and so joins the plans to the rows
-- they claimed in a nested loop: 5,000 reviews took 3.5 s, with hash joins 0.2 s. Every join in here
-- is between whole batches, never a lookup of a few rows, so nested loops are never the better choice.
ALTER FUNCTION repertoire_tasks_add(bigint, jsonb) SET enable_nestloop = off;

-- migration: 0031_players_more
-- The player index of the cloud: one entry per person named in the shared archive's and the
-- collections' games. A FIDE player's entry has the FIDE id as its id; other entries take ids from
-- 10^12 up, above any FIDE id. `folded` is the name's lower-case words without accents, each after a
-- space; the two keys group entries that may be one person (the same words in another order, or the
-- same first word and initials).
CREATE FUNCTION player_words_key(folded text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$
  SELECT string_agg(w, ' ' ORDER BY w) FROM unnest(string_to_array(btrim(folded), ' ')) w WHERE w <> '' $$;
CREATE FUNCTION player_initials_key(folded text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$
  SELECT string_agg(CASE WHEN n = 1 THEN w ELSE left(w, 1) END, ' ' ORDER BY n)
    FROM unnest(string_to_array(btrim(folded), ' ')) WITH ORDINALITY AS u(w, n) WHERE w <> '' $$;
CREATE SEQUENCE player_index_ids START 1000000000000;
CREATE TABLE player_index (
  id bigint PRIMARY KEY,
  name text NOT NULL,
  folded text NOT NULL,
  fide_id bigint UNIQUE,
  words_key text GENERATED ALWAYS AS (player_words_key(folded)) STORED,
  initials_key text GENERATED ALWAYS AS (player_initials_key(folded)) STORED,
  -- An entry merged by an administrator: its spellings belong to this one now.
  merged_into bigint REFERENCES player_index (id) ON DELETE SET NULL
);
-- A name without a FIDE id is one entry, so two instances indexing the same new name meet here.
CREATE UNIQUE INDEX player_index_unlinked ON player_index (folded) WHERE fide_id IS NULL;
CREATE INDEX player_index_search ON player_index USING gin (folded gin_trgm_ops) WHERE merged_into IS NULL;
CREATE INDEX player_index_words ON player_index (words_key) WHERE merged_into IS NULL;
CREATE INDEX player_index_initials ON player_index (initials_key) WHERE merged_into IS NULL;

-- Every FIDE player is an entry, with the list's name.
CREATE FUNCTION player_index_follow_fide() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO player_index (id, name, folded, fide_id)
  SELECT fide_id, name, folded, fide_id FROM new_rows
  ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, folded = EXCLUDED.folded
    WHERE player_index.name IS DISTINCT FROM EXCLUDED.name OR player_index.folded IS DISTINCT FROM EXCLUDED.folded;
  RETURN NULL;
END $$;
CREATE TRIGGER fide_players_index_insert AFTER INSERT ON fide_players REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION player_index_follow_fide();
CREATE TRIGGER fide_players_index_update AFTER UPDATE ON fide_players REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION player_index_follow_fide();
INSERT INTO player_index (id, name, folded, fide_id) SELECT fide_id, name, folded, fide_id FROM fide_players;
-- A name of the games is linked to the FIDE player it names exactly, when it names only one.
CREATE INDEX fide_players_folded_exact ON fide_players (folded);

-- Each spelling a game's header holds (with the FIDE id the game gave, 0 for none) and its entry.
CREATE TABLE player_spellings (
  name text NOT NULL,
  fide_id bigint NOT NULL DEFAULT 0,
  player_id bigint NOT NULL REFERENCES player_index (id) ON DELETE CASCADE,
  PRIMARY KEY (name, fide_id)
);
CREATE INDEX player_spellings_player ON player_spellings (player_id);

-- The two entries of each indexed game (live games of the archive and of collections other than the
-- yearly History ones).
CREATE TABLE player_games (
  game_id bigint PRIMARY KEY REFERENCES games (id) ON DELETE CASCADE,
  white_id bigint REFERENCES player_index (id) ON DELETE SET NULL,
  black_id bigint REFERENCES player_index (id) ON DELETE SET NULL
);
CREATE INDEX player_games_white ON player_games (white_id, game_id);
CREATE INDEX player_games_black ON player_games (black_id, game_id);

-- Games whose players are to be indexed again, written by the game writers' statements and read by
-- the cloud's indexer. Only a server that keeps the index (the cloud) switches the queue on.
CREATE TABLE player_index_queue (game_id bigint PRIMARY KEY);
CREATE TABLE player_index_state (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  enabled_at timestamptz NOT NULL DEFAULT now()
);
CREATE FUNCTION player_index_enabled() RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM player_index_state) $$;
-- Switches the queue on once, queueing every game already stored.
CREATE FUNCTION player_index_enable() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO player_index_state DEFAULT VALUES ON CONFLICT DO NOTHING;
  IF FOUND THEN INSERT INTO player_index_queue SELECT id FROM games ON CONFLICT DO NOTHING; END IF;
END $$;
CREATE FUNCTION player_index_queue_games() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF player_index_enabled() THEN
    INSERT INTO player_index_queue SELECT id FROM new_rows ON CONFLICT DO NOTHING;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER games_player_index_insert AFTER INSERT ON games REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION player_index_queue_games();
CREATE FUNCTION player_index_queue_game() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF player_index_enabled() THEN
    INSERT INTO player_index_queue VALUES (NEW.id) ON CONFLICT DO NOTHING;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER games_player_index_update AFTER UPDATE OF white, black, white_fide_id, black_fide_id, collection_id,
  deleted_at ON games FOR EACH ROW
  WHEN (OLD.white IS DISTINCT FROM NEW.white OR OLD.black IS DISTINCT FROM NEW.black
    OR OLD.white_fide_id IS DISTINCT FROM NEW.white_fide_id OR OLD.black_fide_id IS DISTINCT FROM NEW.black_fide_id
    OR OLD.collection_id IS DISTINCT FROM NEW.collection_id OR OLD.deleted_at IS DISTINCT FROM NEW.deleted_at)
  EXECUTE FUNCTION player_index_queue_game();

-- The collections whose games a user's player pages count: the archive, their own and those shared
-- with them, never the yearly History ones.
CREATE FUNCTION readable_collections(reader bigint) RETURNS SETOF bigint LANGUAGE sql STABLE AS $$
  SELECT c.id FROM collections c
   WHERE c.history_year IS NULL AND (c.owner_id = reader OR c.system_kind = 'archive')
  UNION
  SELECT r.collection_id FROM collection_roles r JOIN collections c ON c.id = r.collection_id
   WHERE r.user_id = reader AND c.history_year IS NULL $$;

-- A user's own spellings of a player: games under a name that folds to `folded` count as theirs.
CREATE TABLE player_aliases (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  player_id bigint NOT NULL REFERENCES player_index (id) ON DELETE CASCADE,
  alias text NOT NULL CHECK (char_length(alias) BETWEEN 1 AND 200),
  folded text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (user_id, player_id, folded)
);
CREATE INDEX player_aliases_user ON player_aliases (user_id, player_id);
-- migration: 0032_ideas_packs
-- Idea reports: a queue of jobs that any cloud instance may claim (FOR UPDATE SKIP LOCKED) and holds
-- under a lease while its engine works; a lease that runs out means the instance died. `fen` is the
-- position before the examined move, `moves` the path to it from `start_fen` (UCI, comma-separated).
CREATE TABLE ideas (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  start_fen text NOT NULL,
  moves text NOT NULL,
  fen text NOT NULL,
  move_uci text NOT NULL,
  move_san text NOT NULL,
  engine text NOT NULL,
  depth int NOT NULL,
  status text NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'running', 'done', 'failed', 'cancelled')),
  progress int NOT NULL DEFAULT 0,
  attempts int NOT NULL DEFAULT 0,
  worker text,
  lease_until timestamptz,
  report jsonb,
  error text,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now(),
  finished_at timestamptz
);
CREATE INDEX ideas_user ON ideas (user_id, id DESC);
CREATE INDEX ideas_waiting ON ideas (id) WHERE status IN ('queued', 'running');
-- Each request of an idea (made or retried) counts against the day's allowance, deleted ideas too.
CREATE TABLE idea_requests (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  requested_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idea_requests_user ON idea_requests (user_id, requested_at);
-- The starter repertoires and exercise packs a user took, each once: a second add of a key answers
-- the collection of the first while it exists.
CREATE TABLE pack_collections (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('starter', 'exercises')),
  key text NOT NULL,
  collection_id bigint REFERENCES collections (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, kind, key)
);

-- migration: 0033_online_imports
-- Automatic imports from a user's online accounts: one per provider, read every few hours from the
-- newest game brought in so far.
CREATE TABLE online_auto_imports (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  provider text NOT NULL CHECK (provider IN ('lichess', 'chesscom')),
  username text NOT NULL,
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  speeds text[] NOT NULL DEFAULT '{}',
  enabled boolean NOT NULL DEFAULT true,
  last_game_ms bigint,
  last_checked_at timestamptz,
  next_check_at timestamptz NOT NULL DEFAULT now(),
  last_import_log_id bigint REFERENCES import_logs (id) ON DELETE SET NULL,
  last_error text,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, provider)
);
CREATE INDEX online_auto_imports_due ON online_auto_imports (next_check_at) WHERE enabled;
-- Import sources: a PGN address read again with its ETag, or (local server) a folder whose new or
-- changed .pgn files are read, into a collection.
CREATE TABLE import_sources (
  id bigserial PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  kind text NOT NULL CHECK (kind IN ('url', 'folder')),
  location text NOT NULL,
  name text NOT NULL DEFAULT '',
  collection_id bigint NOT NULL REFERENCES collections (id) ON DELETE CASCADE,
  etag text,
  last_run_at timestamptz,
  last_import_log_id bigint REFERENCES import_logs (id) ON DELETE SET NULL,
  last_result text,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX import_sources_user ON import_sources (user_id, id);
CREATE TABLE import_source_files (
  source_id bigint NOT NULL REFERENCES import_sources (id) ON DELETE CASCADE,
  path text NOT NULL,
  size bigint NOT NULL,
  modified_ns bigint NOT NULL,
  PRIMARY KEY (source_id, path)
);

-- migration: 0034_sync_more
-- The desktop's side of a user's own data (active flags, own uses, tags, move marks, self-reviews):
-- per user and scope (a synchronised collection's syncId, or '' for the tags defined account-wide) the
-- items both servers last agreed on, so that a removal on one side is told from an addition on the
-- other.
CREATE TABLE sync_personal_bases (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  scope text NOT NULL,
  items jsonb NOT NULL,
  PRIMARY KEY (user_id, scope)
);
-- The cloud forgets the answers of old pushed batches: a device resends a batch within minutes.
CREATE INDEX sync_push_batches_age ON sync_push_batches (created_at);
-- migration: 0035_players_screens
-- An opponent named in a preparation is found by the words of the name, merged entries too (they lead
-- to the entry they went into): the index on the words covers every entry.
CREATE INDEX player_index_words_all ON player_index (words_key);
DROP INDEX player_index_words;
-- An import source may run by itself every `every_minutes`; `next_run_at` is when it is due, taken by
-- one instance (FOR UPDATE SKIP LOCKED) that moves it on before reading.
ALTER TABLE import_sources ADD COLUMN every_minutes integer CHECK (every_minutes BETWEEN 15 AND 43200),
  ADD COLUMN next_run_at timestamptz;
CREATE INDEX import_sources_due ON import_sources (next_run_at) WHERE every_minutes IS NOT NULL;

-- migration: 0036_live_instances
-- Instances on one database read each round once in all: the reader stores each changed game's text
-- and version, and the others load them when told (NOTIFY vesklar_live). A restart shows them at once.
ALTER TABLE broadcast_games ADD COLUMN IF NOT EXISTS pgn text,
  ADD COLUMN IF NOT EXISTS version bigint NOT NULL DEFAULT 0;

-- migration: 0037_lesson_access
-- Users given one lesson without its collection: readers play it, editors also change it.
CREATE TABLE lesson_access (
  lesson_id bigint NOT NULL REFERENCES lessons (id) ON DELETE CASCADE,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  role text NOT NULL CHECK (role IN ('reader', 'editor')),
  granted_by bigint REFERENCES users (id) ON DELETE SET NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (lesson_id, user_id)
);
CREATE INDEX lesson_access_user ON lesson_access (user_id);

-- A link to one help video under the title its sharer gave it; one per user and video.
CREATE TABLE help_video_shares (
  token text PRIMARY KEY,
  video_id text NOT NULL,
  title text NOT NULL,
  created_by bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (created_by, video_id)
);

-- migration: 0038_import_schedule
-- The schedule's columns came in 0035 after some databases had applied it without them: added here for
-- those, a no-op for the others.
ALTER TABLE import_sources ADD COLUMN IF NOT EXISTS every_minutes integer CHECK (every_minutes BETWEEN 15 AND 43200),
  ADD COLUMN IF NOT EXISTS next_run_at timestamptz;
CREATE INDEX IF NOT EXISTS import_sources_due ON import_sources (next_run_at) WHERE every_minutes IS NOT NULL;

-- migration: 0039_cloud_role
-- A collection downloaded from the cloud is owned here by this computer's user, who may have only read
-- (or edit) rights on the cloud copy: the role the cloud gives, refreshed at every pull and cloud list.
-- Null for a collection made here (or unlinked): its owner has every right.
ALTER TABLE collections ADD COLUMN cloud_role text CHECK (cloud_role IN ('reader', 'editor', 'admin'));

-- migration: 0040_live_provider
-- The standings a round's provider reports (Lichess), written by the instance reading the round and
-- read by the others and after a restart.
CREATE TABLE IF NOT EXISTS broadcast_standings (
  round_id text PRIMARY KEY,
  standings jsonb NOT NULL,
  read_at timestamptz NOT NULL DEFAULT now()
);

-- migration: 0042_player_index_rebuild
-- The player index reads a header's FIDE id as its key: 1 to 12 digits, else 0 (no id). The indexer
-- joins the games to their spellings by it in one statement per batch.
CREATE FUNCTION player_fide_of(header text) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN header ~ '^[0-9]{1,12}$' THEN header::bigint ELSE 0 END $$;
-- The indexer writes the rows of thousands of games per statement, and checking each row's keys
-- against games and player_index took most of that time. Entries are never deleted (a merged one
-- stays as a pointer), and a deleted game's row goes with it here.
ALTER TABLE player_games DROP CONSTRAINT player_games_game_id_fkey, DROP CONSTRAINT player_games_white_id_fkey,
  DROP CONSTRAINT player_games_black_id_fkey;
CREATE FUNCTION player_games_forget() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM player_games WHERE game_id IN (SELECT id FROM old_rows);
  RETURN NULL;
END $$;
CREATE TRIGGER games_player_games_delete AFTER DELETE ON games REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION player_games_forget();
