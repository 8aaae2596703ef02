"""Pickling by name, and kemtiffn.batch on a distributed LocalCluster of worker processes."""

import io
import os
import pickle

import pytest

import kemtiffn
from conftest import page_names, write_gray_pages


def test_documents_and_pages_pickle_by_name(tmp_path):
    path = write_gray_pages(str(tmp_path / "doc.tif"), 3)
    with kemtiffn.open(path) as doc:
        page = doc[2]
        document, again = pickle.loads(pickle.dumps((doc, page)))
        with document:
            assert document is not doc and document.path == path and document.mode == "r"
            assert again.document is document  # one document for both, as pickled
            assert (again.index, again.tags[285], again.strips()) == (2, "page 2",
                                                                       page.strips())


def test_a_document_made_with_w_comes_back_without_emptying_the_file(tmp_path):
    path = str(tmp_path / "new.tif")
    with kemtiffn.open(path, "w") as doc:
        doc.append({256: 4, 258: 8, 262: 1}, [bytes(8)])
        pickled = pickle.dumps(doc)
    with pickle.loads(pickled) as again:
        assert again.mode == "r+" and len(again) == 1
    assert page_names(path) == [None]


def test_a_document_over_a_file_object_refuses_to_pickle(tmp_path):
    data = open(write_gray_pages(str(tmp_path / "doc.tif"), 1), "rb").read()
    try:
        doc = kemtiffn.open(io.BytesIO(data))
    except TypeError:
        pytest.skip("this build of the package opens documents by name only")
    with doc, pytest.raises(TypeError, match="file object"):
        pickle.dumps(doc)


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_map_documents_on_a_local_cluster_equals_a_serial_run(tmp_path):
    distributed = pytest.importorskip("distributed", reason="python3-distributed is absent")
    batch = pytest.importorskip("kemtiffn.batch")
    paths = [write_gray_pages(str(tmp_path / f"d{n}.tif"), 1 + n % 4, width=8 + n, rows=2 + n)
             for n in range(12)]
    paths.append(str(tmp_path / "missing.tif"))

    def summary(doc):  # made here, so sent to the workers by value
        pages = list(doc)
        return (len(pages), [page.shape for page in pages], [page.tags.get(285) for page in pages],
                sum(int(page.asarray().sum()) for page in pages))

    serial = [batch._apply(path, summary, "r", "keep") for path in paths]
    assert isinstance(serial[-1], batch.Failure) and serial[-1].path == paths[-1]
    assert serial[5][:3] == (2, [(7, 13)] * 2, ["page 0", "page 1"])
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        workers = client.run(os.getpid)
        assert len(set(workers.values())) == 3 and os.getpid() not in workers.values()
        results = batch.map_documents(summary, paths, client=client, errors="keep",
                                      npartitions=6, timeout=120)
        assert results == serial
        with pytest.raises(kemtiffn.KemtiffnError):
            batch.map_documents(len, paths, client=client, timeout=120)
        with kemtiffn.open(paths[3]) as doc:  # pages travel as name and position
            named = client.gather(client.map(lambda page: (page.index, page.tags[285]),
                                             list(doc)), errors="raise")
        assert named == [(n, f"page {n}") for n in range(4)]
