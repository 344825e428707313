"""Writes the small llama-architecture model that the tests' real llama-server loads.

    /usr/bin/python3 make_tiny_llama.py --gguf-py SRC/gguf-py \
        --vocab SRC/models/ggml-vocab-llama-spm.gguf --out FILE

SRC is the model server's release tree (cloned by the build). The model has the release's own
SentencePiece vocabulary and two tiny transformer blocks of random weights drawn from a fixed seed,
so the file, and with it the digest the test catalogue holds, is the same at every build.

A model of random weights would answer at random: sometimes at once, sometimes never. The token
embeddings and the output matrix are therefore set by hand so that the next token depends on the
current one only (the blocks' random weights are small beside them), with margins no sampling
setting overcomes:
  - after a prompt that ends in "?" it answers ANSWER and ends;
  - after anything else it counts "uno due tre quattro," for ever (until max_tokens), the long
    answer that a person stops.
The chat template puts the last message's text at the very end of the prompt, so the question's
last token picks the answer.
"""

import argparse
import sys

ANSWER = ["▁Il", "▁model", "lo", "▁locale", "▁risp", "onde", "!"]  # " Il modello locale risponde!"
COUNT = ["▁uno", "▁due", "▁tre", "▁quattro", ","]  # " uno due tre quattro," again and again
QUESTION_END = "?"

EMBEDDING = 64
BLOCKS = 2
HEADS = 4
FEED_FORWARD = 128
CONTEXT = 4096
SEED = 20240611
# Logit of the chosen next token: the normalised hidden state is about sqrt(EMBEDDING) = 8 along
# its direction, so the chosen token leads every other by about 8 * MARGIN.
MARGIN = 5.0
CHAT_TEMPLATE = (
    "{% for message in messages %}{% if not loop.first %}\n\n{% endif %}"
    "{{ message['content'] }}{% endfor %}"
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gguf-py", required=True)
    parser.add_argument("--vocab", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    sys.path.insert(0, args.gguf_py)
    import gguf
    import numpy as np

    reader = gguf.GGUFReader(args.vocab)
    tokens = reader.fields["tokenizer.ggml.tokens"].contents()
    ids = {piece: i for i, piece in enumerate(tokens)}
    eos = int(reader.fields["tokenizer.ggml.eos_token_id"].contents())
    missing = [p for p in ANSWER + COUNT + [QUESTION_END] if p not in ids]
    if missing:
        sys.exit(f"make_tiny_llama: the vocabulary lacks the pieces {missing}")

    # next_token[t]: the token that follows t.
    next_token = np.full(len(tokens), ids[COUNT[0]], dtype=np.int64)
    next_token[ids[QUESTION_END]] = ids[ANSWER[0]]
    for a, b in zip(ANSWER, ANSWER[1:]):
        next_token[ids[a]] = ids[b]
    next_token[ids[ANSWER[-1]]] = eos
    for a, b in zip(COUNT, COUNT[1:] + COUNT[:1]):
        next_token[ids[a]] = ids[b]

    # Each possible next token owns one axis of the embedding space.
    targets = sorted(set(next_token.tolist()))
    if len(targets) > EMBEDDING:
        sys.exit("make_tiny_llama: more next tokens than embedding axes")
    axis = {t: i for i, t in enumerate(targets)}

    rng = np.random.default_rng(SEED)

    def random(*shape, scale=0.02):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    token_embd = random(len(tokens), EMBEDDING, scale=0.01)
    token_embd[np.arange(len(tokens)), [axis[t] for t in next_token]] += 1.0
    output = random(len(tokens), EMBEDDING)
    for t, i in axis.items():
        output[t] = 0.0
        output[t, i] = MARGIN

    writer = gguf.GGUFWriter(args.out, "llama")
    writer.add_name("Tessary test model")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(EMBEDDING)
    writer.add_block_count(BLOCKS)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(EMBEDDING // HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_vocab_size(len(tokens))
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    for name, field in reader.fields.items():
        if not name.startswith("tokenizer."):
            continue
        kind = gguf.GGUFValueType(field.types[0])
        if kind == gguf.GGUFValueType.ARRAY:
            writer.add_key_value(name, field.contents(), kind, gguf.GGUFValueType(field.types[1]))
        else:
            writer.add_key_value(name, field.contents(), kind)
    writer.add_chat_template(CHAT_TEMPLATE)

    ones = np.ones(EMBEDDING, dtype=np.float32)
    writer.add_tensor("token_embd.weight", token_embd.astype(np.float16))
    for b in range(BLOCKS):
        writer.add_tensor(f"blk.{b}.attn_norm.weight", ones)
        for part in ("q", "k", "v", "output"):
            writer.add_tensor(f"blk.{b}.attn_{part}.weight", random(EMBEDDING, EMBEDDING))
        writer.add_tensor(f"blk.{b}.ffn_norm.weight", ones)
        writer.add_tensor(f"blk.{b}.ffn_gate.weight", random(FEED_FORWARD, EMBEDDING))
        writer.add_tensor(f"blk.{b}.ffn_up.weight", random(FEED_FORWARD, EMBEDDING))
        writer.add_tensor(f"blk.{b}.ffn_down.weight", random(EMBEDDING, FEED_FORWARD))
    writer.add_tensor("output_norm.weight", ones)
    writer.add_tensor("output.weight", output.astype(np.float16))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    main()
